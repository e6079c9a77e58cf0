// Waiting for workers, reading them, sending them work, their reports, the
// worker list and the run's history, with our real `qv` on a real share:
// the coordinator runs the verbs in a pane of the share's tmux server, and
// the workers are stand-in Claude agents (a real input box, hooks and a
// transcript) in windows tagged as its workers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "base/testing/testing.h"
#include "qv/orch/events.h"
#include "qv/orch/ids.h"
#include "qv/orch/owns.h"
#include "qv/orch/rebind.h"
#include "qv/orch/store.h"
#include "worker_run_fixture.h"

namespace {

using qv::testing::json;
using namespace std::chrono_literals;

// Runs the worker verbs as the coordinator and as the workers themselves, and checks each outcome
// where it leaves a trace: the printed text or JSON, the options on the tmux panes, the run's
// events and its stored record. Each test gets a fresh run with one coordinator pane from the
// fixture and sets up the workers it needs. Timing is part of the set-up: a message is typed only
// into an agent at rest, so the tests wait for an agent's state before a step that relies on it.
// States that would take a tmux restart or long waiting are written straight into pane options
// with setOpt or into the record with Update, and where both hold the same fact they have to
// agree.
class WorkerVerbs : public qv::testing::WorkerRun {};

// Takes one worker through the three ends a send can have: typed at once, held in the inbox while
// the agent asks something, and refused when the pane is gone. The last part kills the pane, so
// nothing that needs a live agent can follow it.
TEST_F(WorkerVerbs, SendTypesHoldsAndRefuses) {
  const std::string w = worker("fixer", lead);

  // Typed: the agent answers, and read prints that answer.
  auto r = qv(lead, {"worker", "send", w, "hello", "there"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  sent to fixer (" + w + ") (delivered: true)\n") << r.all();
  // A worker that was never sent anything is at generation 1, so the first send makes it 2. The
  // held send below raises it to 3: work counts from when it was sent, not from when it was typed.
  EXPECT_EQ(opt(w, "@qv-gen"), "2");
  // `read` prints the agent's last answer, which is there only once the turn has ended.
  ASSERT_TRUE(agentIdle(w));
  r = qv(lead, {"worker", "read", "fixer"});  // by its name
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "echo: hello there\n") << r.all();
  auto sends = eventsOf(run, "send");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0]["to"], w);
  EXPECT_EQ(sends[0]["toName"], "fixer");
  EXPECT_EQ(sends[0]["gen"], 2);
  auto told = eventsOf(run, "delivered");
  ASSERT_EQ(told.size(), 1u);
  // The delivery is an event of its own that points back at the send by its id, so the two can be
  // matched even when other sends lie between them.
  EXPECT_EQ(told[0]["ref"], sends[0]["id"]);

  // Held: the agent asks first, so the send waits in its inbox.
  type(w, "ask");
  // The question has to be open before the next send. An agent still at rest would simply be typed
  // to, and the send would not be held.
  ASSERT_TRUE(agentIs(w, "waiting"));
  r = qv(lead, {"--json", "worker", "send", w, "more work"});
  ASSERT_EQ(r.status, 0) << r.all();
  // Holding a message is no failure of the command: the status is 0, and `owed` tells the caller
  // that the worker has not seen the text yet.
  EXPECT_EQ(r.answer()["owed"], true) << r.all();
  EXPECT_EQ(r.answer()["result"]["reason"], "prompt-pending") << r.all();
  EXPECT_EQ(pinned(r.out, {{w, "worker"}}), answerFile("worker_sent_owed.json"));
  EXPECT_EQ(opt(w, "@qv-gen"), "3");
  sends = eventsOf(run, "send");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1]["owed"], true);
  // The event carries `ok` false together with `owed` true, which sets a held send apart from a
  // refused one, and it keeps the text, since nothing was typed that could be read back.
  EXPECT_EQ(sends[1]["ok"], false);
  EXPECT_EQ(sends[1]["why"], "prompt-pending");
  EXPECT_EQ(sends[1]["text"], "more work");
  r = qv(lead, {"worker", "send", w, "again"});
  EXPECT_EQ(r.out, "  not typed now: it is asking something first; it waits in fixer (" + w +
                       ")'s inbox -- qv types a pointer there between its turns\n")
      << r.all();
  // Once the question is gone the share points the worker at its inbox.
  type(w, "1");
  type(w, "hi");
  EXPECT_TRUE(base::testing::eventually(
      [&] {
        for (const auto& line : typedInto(w))
          if (line.find("qv worker inbox") != std::string::npos) return true;
        return false;
      },
      60s))
      << screen(w);

  // Refused: the pane is gone (the share no longer knows an agent there, or
  // its pane went while it typed); a file's document is named for the resend.
  std::string brief = scratch / "brief.md";
  ASSERT_TRUE(base::write_file(brief, "# Brief\nDo the thing.\n", 0600));
  share.tmux({"kill-pane", "-t", w});
  r = qv(lead, {"worker", "send", w, "--file", brief, "--force"});
  EXPECT_EQ(r.status, 1) << r.all();
  auto refused = eventsOf(run, "send").back();
  const std::string why = refused.value("why", "");
  // Which of the two reasons is recorded depends on how soon the share notices the killed pane.
  // The wording checked below follows from the recorded one, so either outcome passes as long as
  // the event and the message agree.
  ASSERT_TRUE(why == "gone" || why == "no-agent") << refused.dump();
  const std::string words = why == "gone" ? "its pane is gone" : "no agent runs in that pane";
  // Only the start is compared, because the new document's id follows `--doc` and differs each
  // time.
  EXPECT_TRUE(r.err.starts_with("  warning: there is no pane " + w +
                                "; sending anyway (--force)\n  not sent: " + words +
                                "; kept as a document -- qv worker send " + w + " --doc "))
      << r.all();
  EXPECT_EQ(refused["ok"], false);
  // Taken from the heading in the file, as no --title was given.
  EXPECT_EQ(refused["title"], "Brief");
  EXPECT_TRUE(base::exists(refused.value("file", ""))) << refused.dump();
  // Without --force the target check refuses first; a read only warns.
  r = qv(lead, {"--json", "worker", "send", w, "x", "y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.answer()["reason"], "not-your-worker") << r.all();
  EXPECT_EQ(pinned(r.out, {{w, "worker"}}, {"error"}), answerFile("worker_send_refused.json"));
  EXPECT_TRUE(r.answer().value("error", "").starts_with("not sent: there is no pane " + w))
      << r.all();
  r = qv(lead, {"worker", "read", w});
  EXPECT_TRUE(r.err.starts_with("  warning: there is no pane " + w)) << r.all();
  // Its own pane is no worker of the caller's: nothing is typed into it.
  const size_t before = eventsOf(run, "send").size();
  r = qv(lead, {"--json", "worker", "send", lead, "to myself"});
  EXPECT_EQ(r.status, 1) << r.all();
  EXPECT_EQ(r.answer()["reason"], "self") << r.all();
  EXPECT_EQ(pinned(r.out, {{lead, "lead"}}, {"error"}), answerFile("worker_send_self.json"));
  EXPECT_EQ(eventsOf(run, "send").size(), before);
}

TEST_F(WorkerVerbs, SendUsageAndFileSends) {
  const std::string w = worker("reader", lead);
  // One call without worker or text, one without text, and one without a worker: in the last, `x`
  // is the value of --file and is not read as an id.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"worker", "send"}, {"worker", "send", w}, {"worker", "send", "--file", "x"}}) {
    auto r = qv(lead, args);
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(r.err.starts_with("  qv worker send <id>")) << r.all();
  }
  // A file goes as a kept copy and a document; the worker is told where.
  std::string brief = scratch / "plan.md";
  ASSERT_TRUE(base::write_file(brief, "# Plan for the API\nsteps\n", 0600));
  // The words after the file go along with it: they open the typed message, and the pointer to the
  // kept copy follows them.
  auto r = qv(lead, {"--json", "worker", "send", w, "--file", brief, "read", "first"});
  ASSERT_EQ(r.status, 0) << r.all();
  json a = r.answer();
  EXPECT_EQ(a["ok"], true);
  const std::string copy = a.value("file", "");
  EXPECT_EQ(base::read_file(copy).value_or(""), "# Plan for the API\nsteps\n");
  // The copy lies in the run's own folder, so the worker reads what was sent even if the sender
  // changes the original afterwards.
  EXPECT_TRUE(copy.find("/orch/" + run + "/sent/") != std::string::npos) << copy;
  EXPECT_EQ(a.value("doc", "").size(), 24u) << r.all();
  EXPECT_EQ(
      pinned(r.out, {{w, "worker"}, {copy, "copy"}, {a.value("doc", ""), "doc"}}, {"messageId"}),
      answerFile("worker_sent_file.json"));
  auto doc = qv::testing::jsonOf(call("GET", "/api/docs/" + a.value("doc", "")));
  EXPECT_EQ(doc["title"], "Plan for the API");
  auto send = eventsOf(run, "send").back();
  EXPECT_EQ(send["file"], copy);
  // A SHA-256 written in hexadecimal has 64 digits: 32 bytes, two digits each.
  EXPECT_EQ(send["sha256"].get<std::string>().size(), 64u);
  ASSERT_TRUE(agentIdle(w));
  r = qv(lead, {"worker", "read", w});
  EXPECT_NE(r.out.find("echo: read first -- A message from coordinator is in "), std::string::npos)
      << r.all();
  // The size is that of the file in bytes: 18 for the heading, 5 for "steps" and 2 line breaks
  // make 25. The title comes from the heading, without its "#".
  EXPECT_NE(r.out.find("(\"Plan for the API\", 25 B). Read it and do it."), std::string::npos)
      << r.all();
  r = qv(lead, {"--json", "worker", "read", w});
  EXPECT_EQ(pinned(r.out, {{w, "worker"}}, {"answer"}), answerFile("worker_read.json"));
  // Standard input that is no console.
  r = qv(lead, {"worker", "send", w, "--file", "-", "--title", "From stdin"}, "piped text\n");
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_NE(r.out.find("  doc: From stdin"), std::string::npos) << r.all();
  r = qv(lead, {"worker", "send", w, "--file", "-"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  not sent: the file is empty\n") << r.all();

  // A document of the store, by its title: no second document is made.
  auto made = post("/api/docs", {{"title", "Release notes"}, {"content", "# Release notes\nv2\n"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string docID = json::parse(made.body, nullptr, false).value("id", "");
  r = qv(lead, {"--json", "worker", "send", w, "--doc", "Release notes"});
  ASSERT_EQ(r.status, 0) << r.all();
  // The answer names the id the store gave out when the document was made, which shows that the
  // send used that document and did not store it a second time. The worker still gets a file with
  // its content.
  EXPECT_EQ(r.answer()["doc"], docID) << r.all();
  EXPECT_EQ(base::read_file(r.answer().value("file", "")).value_or(""), "# Release notes\nv2\n");
  EXPECT_EQ(eventsOf(run, "send").back()["doc"], docID);
  r = qv(lead, {"worker", "send", w, "--doc", "No such notes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  no document \"No such notes\" (qv doc ls)\n") << r.all();
  r = qv(lead, {"worker", "send", w, "--doc", ""});
  EXPECT_EQ(r.err, "  --doc takes a document: its id, title or folder/title (qv doc ls)\n");

  // Between panes of no run: the copy in <home>/orch/sent, the document in "briefs".
  const std::string loner = caller("loner");
  const std::string free = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "free",
                                       "-t", "=default:", "exec " + (bin / "claude")});
  // tmux ends the id with a line break, which must not get into later commands. This agent is left
  // untagged on purpose, so that it belongs to no run.
  const std::string freePane = free.substr(0, free.find('\n'));
  ASSERT_TRUE(agentIdle(freePane));
  r = qv(loner, {"--json", "worker", "send", freePane, "--file", brief});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.answer().value("file", "").starts_with(share.home / "orch/sent/")) << r.all();
  auto kept = qv::testing::jsonOf(call("GET", "/api/docs/" + r.answer().value("doc", "")));
  EXPECT_EQ(kept["folder"], "briefs") << kept.dump();
}

// The text reaches the worker exactly as typed, wherever --json stands and
// whatever the words look like ("-1", "-", runs of spaces); a flag the verb
// does not take is refused before anything is sent.
TEST_F(WorkerVerbs, SendWordsAndFlagsWhereverTheyStand) {
  // One worker serves the cases in turn. The words of a call are joined with single blanks while
  // blanks inside a word stay, so "-", "two  spaces" and "-0.5" arrive as "- two  spaces -0.5".
  const std::string w = worker("fixer", lead);
  const std::string sent = "  sent to fixer (" + w + ") (delivered: true)\n";
  struct Case {
    std::vector<std::string> args;
    std::string text;  // as it was typed into the worker
    bool json;
  } cases[] = {
      {{"worker", "send", w, "-1"}, "-1", false},
      {{"worker", "send", w, "-", "two  spaces", "-0.5"}, "- two  spaces -0.5", false},
      {{"--json", "worker", "send", w, "at the front"}, "at the front", true},
      {{"worker", "send", "--json", w, "-1", "after the verb"}, "-1 after the verb", true},
      {{"worker", "send", w, "-2", "--json", "in", "the middle"}, "-2 in the middle", true},
      {{"worker", "send", w, "at", "the end", "--json"}, "at the end", true},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    // The turn from the case before has to be over, or this send would be held and the answer
    // would read differently.
    ASSERT_TRUE(agentIdle(w)) << label;
    auto r = qv(lead, c.args);
    ASSERT_EQ(r.status, 0) << label << r.all();
    // The four JSON cases are compared with the same stored answer, so moving --json about may
    // change nothing but the message's id.
    if (c.json)
      EXPECT_EQ(pinned(r.out, {{w, "worker"}}, {"messageId"}), answerFile("worker_sent.json"))
          << label;
    else
      EXPECT_EQ(r.out, sent) << label;
    EXPECT_EQ(r.err, "") << label;
    // Its answer echoes what it was typed.
    std::string read;
    // Right after the send, `read` may still print the answer to the case before. The verb is
    // repeated until the echo matches whole, doubled blanks included.
    EXPECT_TRUE(base::testing::eventually([&] {
      return (read = qv(lead, {"worker", "read", w}).out) == "echo: " + c.text + "\n";
    })) << label
        << ": " << read;
  }
  const size_t before = eventsOf(run, "send").size();
  // The refusal of an unknown flag lists those the verb does take, in alphabetical order.
  const std::string takes = "(it takes --doc --file --force --title)";
  struct Refused {
    std::vector<std::string> args;
    std::string out, err;
  } refused[] = {
      {{"worker", "send", w, "--bogus", "x"},
       "",
       "  --bogus is not a flag of this command " + takes + "\n"},
      {{"--json", "worker", "send", w, "x", "--bogus"},
       "{\"error\":\"--bogus is not a flag of this command " + takes + "\",\"ok\":false}\n",
       ""},
      {{"worker", "send", w, "x", "--title"}, "", "  --title needs a value\n"},
      {{"worker", "send", w, "--file", "--force"}, "", "  --file needs a value\n"},
      {{"worker", "send", w, "x", "--force=yes"}, "", "  --force takes no value\n"},
  };
  // Without --json a refusal goes to standard error and leaves standard output empty; with it, the
  // other way round. In `--file --force` the second word is a flag and is not swallowed as the
  // file's name.
  for (const auto& c : refused) {
    auto r = qv(lead, c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(eventsOf(run, "send").size(), before);
}

// Covers three reports: one that passes over a parent already done, one that finds nobody to tell,
// and one that comes too late to count for the last work sent. The first two need no agent, so
// plain shells stand in for the workers.
TEST_F(WorkerVerbs, DoneCountsLateAndToldUpAChain) {
  // lead -> mid (done already) -> low: low's report goes to the lead.
  const std::string mid = shellWorker("mid", lead);
  const std::string low = shellWorker("low", mid);
  // A parent that has reported done is not working on the run any more, so the report goes on to
  // the next one above it, here the coordinator.
  setOpt(mid, "@qv-done", "1");
  auto r =
      asWorker(low, {"--json", "worker", "done", "--summary", "all\x1b[31m fixed\nand checked"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["told"], lead) << r.all();
  EXPECT_EQ(r.answer()["outcome"], "succeeded");
  EXPECT_EQ(pinned(r.out, {{low, "worker"}, {lead, "lead"}}), answerFile("worker_done.json"));
  EXPECT_EQ(opt(low, "@qv-done"), "1");
  // The escape byte is dropped, and "[31m" stays behind as ordinary text. The pane option holds a
  // single line, so the line break became a blank; the record checked below keeps the break.
  EXPECT_EQ(opt(low, "@qv-summary"), "all[31m fixed and checked");
  auto done = eventsOf(run, "done").back();
  // The chain runs from the nearest parent upwards. `to` still names the direct parent, although
  // the one told was the lead.
  EXPECT_EQ(done["up"], (json{mid, lead}));
  EXPECT_EQ(done["to"], mid);
  EXPECT_EQ(done["gen"], 1);
  auto rec = record(run);
  bool marked = false;
  for (const auto& w : rec["workers"])
    if (w["id"] == low)
      marked = w.value("done", false) && w["summary"] == "all[31m fixed\nand checked";
  EXPECT_TRUE(marked) << rec.dump();

  // A blocked summary fails; a parent that is gone tells nobody.
  share.tmux({"kill-pane", "-t", mid});
  r = asWorker(low, {"worker", "done", "--summary", "Blocked: no key"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  reported done\n") << r.all();
  // No --outcome was given: a summary that begins with "Blocked" is enough to count as failed,
  // while the ordinary summary above counted as succeeded.
  EXPECT_EQ(eventsOf(run, "done").back()["outcome"], "failed");
  r = asWorker(low, {"worker", "done", "--outcome", "maybe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  --outcome is succeeded or failed, not \"maybe\"\n");

  // Late: the turn took its prompt before the last work was sent.
  const std::string w = worker("late", lead);
  ASSERT_EQ(qv(lead, {"worker", "send", w, "first"}).status, 0);
  ASSERT_TRUE(agentIdle(w));
  // Moves the time of the last send well past the present, so the turn that just ended must have
  // begun before it. Waiting for a real overlap of a send and a report would make the test depend
  // on timing.
  setOpt(w, "@qv-sent", std::to_string(qv::orch::Now() + 3'600'000));
  r = asWorker(w, {"--json", "worker", "done", "--summary", "first is done"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["late"], true) << r.all();
  // The send made it generation 2, but the report speaks for the turn before the last work, so it
  // is filed under 1.
  EXPECT_EQ(r.answer()["gen"], 1);
  EXPECT_EQ(pinned(r.out, {{w, "worker"}}), answerFile("worker_done_late.json"));
  // A late report must not set the mark: a coordinator waiting for done would otherwise be told
  // that work is finished which the worker has not taken up.
  EXPECT_EQ(opt(w, "@qv-done"), "");
  // Recorded under a kind of its own, so a search for `done` events does not find it.
  auto late = eventsOf(run, "late-done");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["from"], w);
  EXPECT_EQ(late[0]["gen"], 1);
}

// Status 0 means that what was waited for has come, 2 that the time limit or the check-in came
// first, and 3 that a worker is asking something.
TEST_F(WorkerVerbs, WaitEndsWithItsThreeStatuses) {
  const std::string a = worker("alpha", lead);
  const std::string b = worker("beta", lead);
  struct Case {
    std::string what;
    std::function<void()> before;
    std::vector<std::string> args;
    int status;
    std::string out;  // found in standard output
  };
  // The order counts, because marks set by one case stay for the next. The two that have to run
  // out of time come first, while no worker is done; after the case with --any, alpha stays marked
  // as done. Each `before` runs just ahead of its own wait, not when the table is built.
  const std::vector<Case> cases = {
      {"--for done on idle workers times out",
       [] {},
       {"worker", "wait", "--for", "done", "--timeout", "2s"},
       2,
       "  timed out: a checkpoint, not a failure."},
      {"--check-in comes back first",
       [] {},
       {"worker", "wait", a, "--for", "done", "--check-in", "1s"},
       2,
       "  checked in: the workers go on."},
      {"idle counts by default",
       [] {},
       {"worker", "wait"},
       0,
       "(ended its turn without qv worker done: qv worker read "},
      {"--any with one done",
       [&] { setOpt(a, "@qv-done", "1"); },
       {"worker", "wait", "--any", "--for", "done", "--timeout", "30s"},
       0,
       "alpha"},
      {"--brief: one answered, one never asked",
       [&] {
         // The option gets a backslash and the letter n, not a line break, so the two lines of the
         // brief are stored as one.
         setOpt(a, "@qv-brief-state", "answered");
         setOpt(a, "@qv-brief", "line one\\nline two");
       },
       {"worker", "wait", "--brief", "--timeout", "30s"},
       0,
       "brief"},
      {"a worker that asks gives 3",
       [&] {
         type(b, "ask");
         agentIs(b, "waiting");
       },
       {"worker", "wait", b},
       3,
       "waiting"},
  };
  for (const auto& c : cases) {
    c.before();
    auto r = qv(lead, c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.all();
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.all();
    // The marker goes on every way out.
    EXPECT_FALSE(base::exists(share.home / ("orch/waiting/p" + lead.substr(1)))) << c.what;
  }
  // alpha is marked done by now, but beta is still at its question. With --for done that question
  // does not end the wait, so it runs into its limit and lists both workers.
  auto r = qv(lead, {"--json", "worker", "wait", "--for", "done", "--timeout", "1s"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.answer()["timeout"], true) << r.all();
  EXPECT_EQ(r.answer()["workers"].size(), 2u) << r.all();
  const std::vector<std::pair<std::string, std::string>> names = {{a, "a"}, {b, "b"}};
  EXPECT_EQ(pinned(r.out, names, {"forMs", "title"}), answerFile("worker_wait_timed_out.json"));
  // The brief was marked as answered by an earlier case, so the wait ends at once with 0 and does
  // not get as far as the check-in.
  r = qv(lead, {"--json", "worker", "wait", a, "--brief", "--check-in", "1s"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(pinned(r.out, names, {"forMs", "title"}), answerFile("worker_wait_brief.json"));
  r = qv(lead, {"worker", "wait", "--check-in", "0s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  --check-in takes a duration (3m)\n");
  const std::string loner = caller("loner");
  r = qv(loner, {"worker", "wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  no workers of " + loner + " to wait for\n");

  // A finished worker whose window has closed: found by its name, with the
  // summary its record kept, by name and by its old pane id alike.
  auto done = asWorker(a, {"worker", "done", "--summary", "alpha is finished"});
  ASSERT_EQ(done.status, 0) << done.all();
  share.tmux({"kill-pane", "-t", a});
  // Once the share has let its pane go, nothing says for how long it waited.
  ASSERT_TRUE(base::testing::eventually(
      [&] { return qv::testing::servedPane(agents(), a, nullptr).is_null(); }));
  // The pane is gone, and still its old id finds the worker as its name does, because the run's
  // record keeps both.
  for (const std::string& which : {std::string("alpha"), a}) {
    r = qv(lead, {"--json", "worker", "wait", which, "--timeout", "10s"});
    EXPECT_EQ(r.status, 0) << which << "\n" << r.all();
    ASSERT_EQ(r.answer()["workers"].size(), 1u) << r.all();
    EXPECT_EQ(r.answer()["workers"][0]["name"], "alpha") << r.all();
    EXPECT_EQ(r.answer()["workers"][0]["status"], "done") << r.all();
    EXPECT_EQ(r.answer()["workers"][0]["summary"], "alpha is finished") << r.all();
    // No changing keys are passed this time. A duration would differ from run to run, which is why
    // the test first waits until the share has forgotten the pane.
    EXPECT_EQ(pinned(r.out, names), answerFile("worker_wait_closed.json"));
  }
}

// A worker whose agent quit in the middle of its turn, in a window kept
// open after it or back at the shell it was started from, has exited: a
// wait for it ends at once instead of at its time limit.
TEST_F(WorkerVerbs, AWorkerWhoseAgentQuitHasExited) {
  const std::string kept = worker("kept", lead);
  // Normally tmux closes a pane when its process ends. With this option the pane stays, marked as
  // dead, so the worker still has one whose state must be judged.
  share.tmux({"set-option", "-p", "-t", kept, "remain-on-exit", "on"});
  std::string fromShell = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "sh",
                                      "-c", scratch.path(), "-t", "=default:"});
  while (!fromShell.empty() && fromShell.back() == '\n') fromShell.pop_back();
  ASSERT_TRUE(fromShell.starts_with("%")) << fromShell;
  // The agent is started by typing into a shell, so it is the shell's child and not the pane's own
  // process. When it ends, the pane lives on and looks like any open shell.
  type(fromShell, bin / "claude");
  tag(fromShell, "from-shell", lead, run);
  ASSERT_TRUE(agentIdle(fromShell)) << screen(fromShell);
  for (const auto& w : {kept, fromShell}) {
    type(w, "work");
    // The crash has to fall in the middle of a turn. At rest, the agent's last hook would already
    // have told that its turn was over.
    ASSERT_TRUE(agentIs(w, "working")) << screen(w);
    type(w, "crash");  // ends without telling its hooks
  }
  // Only the kept pane can be checked this way, as the other one never dies.
  ASSERT_TRUE(base::testing::eventually([&] {
    return share.tmux({"display-message", "-p", "-t", kept, "#{pane_dead}"}) == "1\n";
  }));
  auto r = qv(lead, {"--json", "worker", "wait", "--timeout", "60s"});
  // Status 0 is the proof that the exits ended the wait; had it run to its limit, the status would
  // be 2.
  EXPECT_EQ(r.status, 0) << r.all();
  const json a = r.answer();
  std::map<std::string, std::string> status;
  // Collected by id, so the comparison does not depend on the order of the rows and still fails if
  // there is one too many.
  for (const auto& row : a["workers"]) status[row.value("id", "")] = row.value("status", "");
  EXPECT_EQ(status, (std::map<std::string, std::string>{{kept, "exited"}, {fromShell, "exited"}}))
      << r.all();
  r = qv(lead, {"worker", "list"});
  EXPECT_NE(r.out.find("(no agent runs in its pane"), std::string::npos) << r.all();
}

// Puts one worker of each kind into a single run: one with a worker under it, a shell without an
// agent, one whose run no longer matches, one killed, one whose pane id now belongs to another,
// and one stopped at a limit. The list must then tell them apart.
TEST_F(WorkerVerbs, ListShowsTheTreeTeamsAndWhatIsWrong) {
  const std::string top = worker("top", lead);
  const std::string sub = shellWorker("sub", top);
  // A worker whose run is not its parent's any more.
  const std::string stray = shellWorker("stray", lead);
  setOpt(stray, "@qv-run", "r-00000bad");
  // A worker its record keeps, whose pane is killed.
  const std::string lost = shellWorker("gone", lead);
  // The same key goes on the pane here and into the record below. Once the pane is killed no pane
  // carries it, and that is how the list knows the worker is lost.
  setOpt(lost, "@qv-key", "k-00000000beef");
  ASSERT_TRUE(qv::orch::Update(run, [&](qv::orch::Run& rec) -> base::Status {
    for (auto& w : rec.Workers)
      if (w.ID == lost) w.Key = "k-00000000beef", w.Live = true, w.Conv = "conv-1";
    // A worker whose pane went with an earlier tmux server: its old id is
    // another agent's now, and no pane has its key.
    qv::orch::Worker ghost;
    // The entry has top's pane id but a key of its own. Going by the id would report top twice;
    // going by the key shows that the ghost has no pane, and it is then listed under its key.
    ghost.ID = top, ghost.Name = "ghost", ghost.Key = "k-0000000dead0", ghost.Live = true;
    rec.Workers.push_back(ghost);
    return {};
  }));
  share.tmux({"kill-pane", "-t", lost});
  // A worker stops at its usage limit.
  const std::string capped = worker("capped", lead);
  ASSERT_EQ(qv(lead, {"worker", "send", capped, "limit"}).status, 0);
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        // Waits for the event and not just for rest, as an agent stopped at its limit is idle like
        // any other and only the stop reason tells the difference.
        for (const auto& e : eventsOf(run, "idle"))
          if (e["from"] == capped && e["stopReason"] == "_limit") return true;
        return false;
      },
      60s));

  auto r = qv(lead, {"--json", "worker", "list"});
  ASSERT_EQ(r.status, 0) << r.all();
  // Every key, its place and its value, as the answer has always written them.
  EXPECT_EQ(pinned(r.out,
                   {{lead, "lead"},
                    {top, "top"},
                    {sub, "sub"},
                    {stray, "stray"},
                    {lost, "lost"},
                    {capped, "capped"},
                    {run, "run"}},
                   {"resetsAt"}),
            answerFile("worker_list.json"));
  json a = r.answer();
  EXPECT_EQ(a["run"], run);
  EXPECT_EQ(a["objective"], "Ship it");
  std::map<std::string, json> byID;
  std::string order;
  for (const auto& w : a["workers"]) {
    byID[w["id"]] = w;
    // Puts each row down as id and depth, so one comparison checks order and nesting: top at 1,
    // sub right under it at 2, then stray and capped at 1. The lost ones come last, the ghost by
    // its key.
    order += w["id"].get<std::string>() + ":" + std::to_string(w.value("depth", 0)) + " ";
  }
  EXPECT_EQ(order, top + ":1 " + sub + ":2 " + stray + ":1 " + capped + ":1 " + lost +
                       ":1 k-0000000dead0:1 ")
      << r.all();
  EXPECT_EQ(byID[top]["name"], "top");
  EXPECT_EQ(byID["k-0000000dead0"]["name"], "ghost");
  EXPECT_EQ(byID["k-0000000dead0"]["status"], "lost");
  // Counts the workers under top, which is sub alone, and not top itself.
  EXPECT_EQ(byID[top]["team"], (json{{"run", run}, {"members", 1}}));
  EXPECT_EQ(byID[capped]["status"], "idle");
  EXPECT_EQ(byID[capped]["stopReason"], "_limit");
  // The time differs in each run and is left out of the stored answer, so it is only checked to be
  // there.
  EXPECT_GT(byID[capped].value("resetsAt", int64_t{0}), 0);
  EXPECT_EQ(byID[stray]["parentGone"], true);
  EXPECT_EQ(byID[lost]["status"], "lost");
  EXPECT_EQ(byID[lost]["conv"], "conv-1");
  // sub was tagged as a worker but its pane runs nothing but a shell, so it counts as a worker
  // whose agent has left.
  EXPECT_EQ(byID[sub]["status"], "exited");
  EXPECT_EQ(byID[sub]["noAgent"], true);

  r = qv(lead, {"worker", "list", "--depth", "1"});
  ASSERT_EQ(r.status, 0) << r.all();
  // With the depth cut at 1 sub's row is left out, and this note is what still tells that top has
  // a worker of its own.
  EXPECT_NE(r.out.find(" (team 1)\n"), std::string::npos) << r.out;
  // The state column says "limit"; the task is empty; then when it resets.
  EXPECT_NE(r.out.find(" limit       (resets "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  (parent gone)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  (its pane is gone: no pane has its key k-00000000beef; qv worker adopt "
                       "it again where it runs, its conversation conv-1)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(sub), std::string::npos) << r.out;
  // The two verbs print the same list, to the letter, and take the same --depth.
  EXPECT_EQ(qv(lead, {"orch", "status", "--depth", "1"}).out, r.out);
  r = qv(lead, {"worker", "list"});
  EXPECT_NE(r.out.find("\n    " + sub), std::string::npos) << r.out;
  EXPECT_EQ(qv(lead, {"worker", "list", "--depth", "0"}).err, "  --depth takes a number from 1\n");
  const std::string loner = caller("loner");
  EXPECT_EQ(qv(loner, {"worker", "list"}).out, "  no workers\n");
  EXPECT_EQ(qv(loner, {"--json", "worker", "list"}).answer()["workers"], json::array());
  // The stored answer is compared as it is, with nothing pinned, since a list without a run holds
  // no ids.
  EXPECT_EQ(qv(loner, {"--json", "orch", "status"}).out, answerFile("worker_list_none.json"));
}

// The run gets a start, two sends and a report, then its history is read as text and as JSON. The
// worker is started by qv itself here, because one merely tagged by the fixture has no start to
// show.
TEST_F(WorkerVerbs, HistoryAsTextAndAsTheSharesRecord) {
  // A worker that qv starts: its task is the history's first row.
  std::string task = scratch / "task.md";
  ASSERT_TRUE(base::write_file(task, "# Write the notes\n", 0600));
  auto started = qv(
      lead, {"--json", "worker", "start", "--agent", "claude", "--task", task, "--name", "hist"});
  ASSERT_EQ(started.status, 0) << started.all();
  const std::string w = started.answer().value("id", "");
  ASSERT_TRUE(agentIdle(w));
  ASSERT_EQ(qv(lead, {"worker", "send", w, "hello"}).status, 0);
  std::string brief = scratch / "b.md";
  ASSERT_TRUE(base::write_file(brief, "# B\nbody\n", 0600));
  ASSERT_EQ(qv(lead, {"worker", "send", w, "--file", brief}).status, 0);
  // Run with the worker's own TMUX_PANE, which is how the verb knows whose report it is.
  ASSERT_EQ(asWorker(w, {"worker", "done", "--summary", "did it"}).status, 0);

  auto r = qv(lead, {"orch", "history"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.out.starts_with("  " + run + "  Ship it\n")) << r.out;
  // The row ends with the task's heading, not with the file's name.
  EXPECT_NE(r.out.find(" start     coordinator " + lead + " → hist " + w + "  Write the notes\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" send      coordinator " + lead + " → hist " + w + "  hello\n"),
            std::string::npos)
      << r.out;
  // The same message has a second row for its delivery, next to the one for the send.
  EXPECT_NE(r.out.find(" told      coordinator " + lead + " → hist " + w + "  hello\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" done      hist " + w + " → coordinator " + lead + "  did it\n"),
            std::string::npos)
      << r.out;

  // The JSON record is the share's, with the kept copies' paths.
  // (The share may append an event between the two reads: read both again.)
  json mine, theirs;
  bool hadFile = false;
  // Each round reads both sides anew and stops when they agree. The command adds the path of the
  // kept copy to its events, which the share's answer does not have, so `file` is taken out before
  // comparing, and `hadFile` remembers that there was one. It is cleared in each round so that it
  // speaks for the last reading only.
  base::testing::eventually([&] {
    r = qvOutside({"orch", "history", "--run", run, "--limit", "200", "--json"});
    mine = r.answer();
    hadFile = false;
    if (mine.is_object())
      for (auto& e : mine["events"]) hadFile |= e.erase("file") > 0;
    theirs = qv::testing::jsonOf(call("GET", "/api/orch/history?limit=200&run=" + run));
    return mine == theirs;
  });
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(hadFile) << r.out;
  // The comparison is made once more outside the loop, so that a mismatch prints both records.
  EXPECT_EQ(mine, theirs);

  // Limits.
  for (const char* bad : {"0", "x"}) {
    r = qvOutside({"orch", "history", "--limit", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("  qv orch history [--run r-…] [--all] [--limit N] [--json]\n"))
        << r.err;
  }
  // A run nobody knows is no error: the text says there is nothing yet, and the JSON keeps its two
  // keys with empty values, so a caller can read them without checking.
  EXPECT_EQ(qvOutside({"orch", "history", "--run", "r-0000ffff"}).out, "  nothing yet\n");
  EXPECT_EQ(qvOutside({"--json", "orch", "history", "--run", "r-0000ffff"}).answer(),
            (json{{"events", json::array()}, {"runs", json::object()}}));
}

// The first part tries each way a stop must be refused and shows that no pane was closed. Only
// then are two workers really closed, one by name and one by id.
TEST_F(WorkerVerbs, StopClosesOnlyTheCallersStartedWorkers) {
  const std::string victim = shellWorker("victim", lead);
  const std::string spare = shellWorker("spare", lead);
  const std::string kept = shellWorker("kept", lead);
  // This mark says that the agent ran before it became a worker. qv did not open the pane, so stop
  // must leave it and point to release instead.
  setOpt(kept, "@qv-adopted", "1");
  const std::string foreign = shellWorker("foreign", lead);
  // Only the pane's mark is changed; the record of the caller's run still lists the worker. The
  // pane's own word decides, and the stop is refused.
  setOpt(foreign, "@qv-run", "r-0000beef");
  const std::string plain = shell("plain");
  const std::string other = caller("other");
  ASSERT_EQ(qv(other, {"orch", "start"}).status, 0);
  // After tmux numbers its panes again: the remembered id names no pane,
  // and the worker's key is on another pane now.
  const std::string gone = shellWorker("moved", lead);
  ASSERT_TRUE(qv::orch::Update(run, [&](qv::orch::Run& rec) -> base::Status {
    // The record knows the worker by its old pane id and by this key. The key then goes on another
    // pane, as after a renumbering, so the refusal can say where the worker is now.
    rec.worker(gone)->Key = "k-00000000cafe";
    return {};
  }));
  share.tmux({"kill-pane", "-t", gone});
  const std::string now = shell("moved-now");
  for (auto [o, v] :
       std::vector<std::pair<std::string, std::string>>{{"@qv-run", run},
                                                        {"@qv-role", "worker"},
                                                        {"@qv-name", "moved"},
                                                        {"@qv-key", "k-00000000cafe"}})
    setOpt(now, o, v);

  // The list of panes before the refusals, compared whole afterwards: a single closed or added
  // pane would show.
  const std::string panesBefore = share.tmux({"list-panes", "-a", "-F", "#{pane_id}"});
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string err;  // standard error begins so
  };
  const std::vector<Case> cases = {
      {"no id",
       {"worker", "stop"},
       "  qv worker stop <id> --yes   (id: %N, a name from qv worker list, machine/%N, "
       "machine/name)\n"},
      {"a flag first", {"worker", "stop", "--yes", victim}, "  qv worker stop <id> --yes   (id: "},
      {"no --yes",
       {"worker", "stop", "victim"},
       "  this closes " + victim + " and stops what runs in it: add --yes\n"},
      {"a coordinator",
       {"worker", "stop", other, "--yes"},
       "  " + other + " is not a worker qv started\n"},
      {"a pane no one started",
       {"worker", "stop", plain, "--yes"},
       "  " + plain + " is not a worker qv started\n"},
      {"adopted",
       {"worker", "stop", kept, "--yes"},
       "  " + kept + " was running before it was adopted: qv worker release " + kept +
           " lets it go, and its pane stays\n"},
      {"another run's",
       {"worker", "stop", foreign, "--yes"},
       "  not closed: " + foreign + " is in another run now, not yours. Your workers: "},
      {"renumbered",
       {"worker", "stop", gone, "--yes"},
       "  not closed: there is no pane " + gone + "; that worker is " + now +
           " now. Your workers: "},
      {"on another machine, not signed in",
       {"worker", "stop", "box/%3", "--yes"},
       "  not signed in here: qv login\n"},
  };
  // Beginnings are compared because some messages go on with the caller's workers. The case with a
  // flag first shows that the id must follow the verb directly; the one without --yes was given a
  // name and answers with the pane it would close.
  for (const auto& c : cases) {
    auto r = qv(lead, c.args);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.all();
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.what << "\n" << r.all();
    EXPECT_EQ(r.out, "") << c.what;
  }
  EXPECT_EQ(share.tmux({"list-panes", "-a", "-F", "#{pane_id}"}), panesBefore);
  auto r = qv(lead, {"--json", "worker", "stop", gone, "--yes"});
  EXPECT_EQ(r.answer()["reason"], "not-your-worker") << r.all();
  // The new id is in a field of its own, so a program need not take it out of the error's text.
  EXPECT_EQ(r.answer()["now"], now) << r.all();
  EXPECT_EQ(pinned(r.out, {{gone, "gone"}, {now, "now"}}, {"error"}),
            answerFile("worker_stop_refused.json"));
  EXPECT_TRUE(eventsOf(run, "stop").empty());

  // By name, then by id; the history says who closed whom. A worker its
  // record holds as open (its key on its pane) is closed there too, and is
  // not listed as lost once its pane is gone.
  ASSERT_TRUE(qv::orch::Update(run, [&](qv::orch::Run& rec) -> base::Status {
    rec.worker(victim)->Key = "k-0000000dead1";
    rec.worker(victim)->Live = true;
    return {};
  }));
  setOpt(victim, "@qv-key", "k-0000000dead1");
  r = qv(lead, {"--json", "worker", "stop", "victim", "--yes"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer(), (json{{"ok", true}, {"id", victim}})) << r.all();
  EXPECT_EQ(pinned(r.out, {{victim, "worker"}}), answerFile("worker_stopped.json"));
  r = qv(lead, {"worker", "stop", spare, "--yes"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  closed " + spare + "\n");
  const std::string after = share.tmux({"list-panes", "-a", "-F", "#{pane_id}"});
  // The line break after the id keeps %1 from being found in %12.
  EXPECT_EQ(after.find(victim + "\n"), std::string::npos) << after;
  EXPECT_EQ(after.find(spare + "\n"), std::string::npos) << after;
  auto stops = eventsOf(run, "stop");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0]["from"], lead);
  EXPECT_EQ(stops[0]["fromName"], "coordinator");
  EXPECT_EQ(stops[0]["to"], victim);
  EXPECT_EQ(stops[0]["toName"], "victim");
  EXPECT_EQ(stops[1]["to"], spare);
  const json rec = record(run);
  for (const auto& w : rec["workers"]) {
    if (w["id"] == victim) {
      // A missing `live` counts as false, so the check holds whether the field is cleared or left
      // out.
      EXPECT_EQ(w.value("live", false), false) << w;
    }
  }
  r = qv(lead, {"worker", "list"});
  EXPECT_EQ(r.out.find("victim"), std::string::npos) << r.all();
}

// Agents started outside any run are adopted in three ways, then come refusals that must change
// nothing, releases that leave the panes open, and last the question asked at a console.
TEST_F(WorkerVerbs, AdoptAndReleaseThroughTheShare) {
  // Agents that ran before anyone adopted them, and a shell.
  auto standIn = [&](const std::string& name) {
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t",
                                 "=default:", "exec " + (bin / "claude")});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(agentIdle(id)) << screen(id);
    return id;
  };
  const std::string boss = standIn("boss"), a = standIn("alpha"), b = standIn("beta"),
                    c = standIn("gamma");
  const std::string plain = shell("plain");

  // Adopted by the agent that runs the verb: no role, so none is asked for.
  auto r = asWorker(boss, {"--json", "worker", "adopt", a});
  ASSERT_EQ(r.status, 0) << r.all();
  json got = r.answer();
  // boss was in no run before. Its first adoption made one, with boss as the coordinator, apart
  // from the run the fixture started for the lead.
  const std::string bossRun = got.value("run", "");
  ASSERT_TRUE(qv::orch::IsRun(bossRun)) << r.all();
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["parent"], boss);
  EXPECT_EQ(got["child"], a);
  EXPECT_EQ(got["name"], "alpha");
  EXPECT_EQ(got.value("about", ""), "");
  EXPECT_EQ(got.contains("owns"), false) << r.all();
  struct Options {
    std::string pane, role, adopted, parent, about, brief, owns;
  };
  auto options = [&](const std::string& p) {
    return Options{p,
                   opt(p, "@qv-role"),
                   opt(p, "@qv-adopted"),
                   opt(p, "@qv-parent"),
                   opt(p, "@qv-about"),
                   opt(p, "@qv-brief-state"),
                   opt(p, "@qv-owns")};
  };
  // Leaves out `pane`, which is there only to make the expected values readable. The other six
  // options are compared together, so a mark left over on any of them fails the check.
  auto same = [](const Options& x, const Options& y) {
    return std::tie(x.role, x.adopted, x.parent, x.about, x.brief, x.owns) ==
           std::tie(y.role, y.adopted, y.parent, y.about, y.brief, y.owns);
  };
  // An adopted agent is asked for a brief unless --no-brief is given; beta, adopted that way
  // below, gets "skipped" instead.
  EXPECT_TRUE(same(options(a), {a, "worker", "1", boss, "", "asked", ""}));
  // Its record keeps the key its pane carries, and that its pane is open,
  // so that the run finds it again once tmux numbers its pane anew.
  {
    json rec = record(bossRun);
    ASSERT_EQ(rec["workers"].size(), 1u) << rec;
    EXPECT_TRUE(opt(a, "@qv-key").starts_with("k-"));
    EXPECT_EQ(rec["workers"][0].value("key", ""), opt(a, "@qv-key")) << rec;
    EXPECT_EQ(rec["workers"][0].value("live", false), true) << rec;
    EXPECT_EQ(rec["coordinatorKey"], opt(boss, "@qv-key")) << rec;
    EXPECT_FALSE(rec.value("server", "").empty()) << rec;
  }

  // For another parent, with a role, no brief and owned paths, as text.
  r = qv(lead, {"worker", "adopt", b, "--parent", boss, "--role", "reviews the API", "--no-brief",
                "--owns", "src/api/**,docs\\api.md"});
  ASSERT_EQ(r.status, 0) << r.all();
  const std::string root = opt(b, "@qv-root");
  EXPECT_FALSE(root.empty());
  EXPECT_TRUE(r.out.starts_with("  " + b + " (beta) is now a worker of " + boss + " in run " +
                                bossRun + "\n"))
      << r.all();
  EXPECT_NE(r.out.find("    role: reviews the API\n"), std::string::npos) << r.out;
  EXPECT_TRUE(
      r.out.ends_with("  " + b + " may change only: src/api/**, docs/api.md (in " + root + ")\n"))
      << r.out;
  EXPECT_TRUE(same(options(b), {b, "worker", "1", boss, "reviews the API", "skipped",
                                "src/api/**,docs/api.md"}));

  // Owned paths with --json are set as well, and the answer says so.
  r = asWorker(boss, {"--json", "worker", "adopt", c, "--owns", "web/**"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["owns"], json::array({"web/**"})) << r.all();
  EXPECT_EQ(r.answer()["root"], opt(c, "@qv-root")) << r.all();
  EXPECT_EQ(
      pinned(r.out, {{c, "worker"}, {boss, "boss"}, {bossRun, "run"}, {opt(c, "@qv-root"), "root"}},
             {"since", "key"}),
      answerFile("worker_adopted_owns.json"));
  EXPECT_TRUE(same(options(c), {c, "worker", "1", boss, "", "asked", "web/**"}));
  // Gives null when the record has no such worker and an empty list when it has one without owned
  // paths. The checks after the release rely on that difference.
  auto owned = [&](const std::string& id) {
    const json rec = record(bossRun);
    for (const auto& w : rec["workers"])
      if (w["id"] == id) return w.value("owns", json::array());
    return json(nullptr);
  };
  EXPECT_EQ(owned(b), json::array({"src/api/**", "docs/api.md"}));
  EXPECT_EQ(owned(c), json::array({"web/**"}));
  EXPECT_EQ(eventsOf(bossRun, "adopt").size(), 3u);

  // Refusals: the usage, the share's (passed on whole), and stopping an
  // adopted agent.
  struct Refusal {
    std::string what, pane;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Refusal> refusals = {
      {"no id",
       lead,
       {"worker", "adopt"},
       "  qv worker adopt <id>   (id: %N, a name from qv worker list, machine/%N, machine/name)\n"},
      {"a flag first", lead, {"worker", "adopt", "--no-brief"}, "  qv worker adopt <id>   (id: "},
      {"a flag release does not take",
       lead,
       {"worker", "release", "--no-brief"},
       "  --no-brief is not a flag of this command (it takes none)\n"},
      {"no agent runs there",
       boss,
       {"worker", "adopt", plain},
       "  not done (409 <nil>): " + plain + " runs no coding agent qv knows\n"},
      {"a parent that is no agent",
       lead,
       {"worker", "adopt", a, "--parent", plain},
       "  not done (409 <nil>): " + plain +
           " runs no coding agent qv knows: only an agent can direct workers\n"},
      {"another machine, not signed in",
       lead,
       {"worker", "adopt", "box/%3", "--owns", "x/**"},
       "  not signed in here: qv login\n"},
      {"stop an adopted agent",
       boss,
       {"worker", "stop", a, "--yes"},
       "  " + a + " was running before it was adopted: qv worker release " + a +
           " lets it go, and its pane stays\n"},
  };
  for (const auto& f : refusals) {
    // The lead's cases run inside its real pane; the others only borrow the named pane's TMUX and
    // TMUX_PANE.
    r = f.pane == lead ? qv(lead, f.args) : asWorker(f.pane, f.args);
    EXPECT_EQ(r.status, 1) << f.what << "\n" << r.all();
    EXPECT_TRUE(r.err.starts_with(f.err)) << f.what << "\n" << r.all();
  }
  r = asWorker(boss, {"--json", "worker", "adopt", plain});
  EXPECT_EQ(r.answer()["result"]["reason"], "child-not-agent") << r.all();
  EXPECT_EQ(r.answer()["ok"], false) << r.all();
  // A refused adoption must leave no half-set marks on the shell. alpha, whose change of parent
  // was refused as well, has to keep the ones it had.
  EXPECT_TRUE(same(options(plain), {plain, "", "", "", "", "", ""}));
  EXPECT_TRUE(same(options(a), {a, "worker", "1", boss, "", "asked", ""}));

  // Released by name and by id: the panes stay, no one's workers.
  r = asWorker(boss, {"worker", "release", "alpha"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  " + a + " is no one's worker now\n");
  // The lead is not beta's parent and may still release it, by its id.
  r = qv(lead, {"--json", "worker", "release", b});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["ok"], true) << r.all();
  EXPECT_EQ(r.answer()["child"], b) << r.all();
  EXPECT_EQ(pinned(r.out, {{b, "worker"}, {boss, "boss"}, {bossRun, "run"}}, {"since", "key"}),
            answerFile("worker_released.json"));
  EXPECT_TRUE(same(options(a), {a, "", "", "", "", "", ""}));
  EXPECT_EQ(opt(b, "@qv-role"), "");
  EXPECT_EQ(owned(a), nullptr);
  EXPECT_EQ(owned(b), nullptr);
  EXPECT_EQ(owned(c), json::array({"web/**"}));
  EXPECT_EQ(eventsOf(bossRun, "release").size(), 2u);
  // Releasing takes away the marks only: the agent still runs and is at rest.
  EXPECT_TRUE(agentIdle(a));

  // At a console, without --role and --json, the person is asked for one.
  const std::string d = standIn("delta");
  const std::string asker = caller("asker");
  const std::string rc = scratch / "asked.rc";
  // The question is asked only at a console, so qv runs directly in the pane, with the terminal as
  // its input. Its exit status goes into a file, and the sleep keeps the pane open so that its
  // screen can still be read.
  share.tmux({"respawn-pane", "-k", "-t", asker,
              "export PATH='" + StandInPath::path() + "' QUORVEL_HOME='" + share.home.path() +
                  "'; " + base::testing::program("qv-dev") + " worker adopt " + d + " --parent " +
                  boss + "; echo $? >" + rc + "; exec sleep 3600"});
  // Typing before the question is on the screen could send the answer to nobody.
  ASSERT_TRUE(base::testing::eventually(
      [&] { return screen(asker).find("why is it brought in?") != std::string::npos; }, 30s))
      << screen(asker);
  type(asker, "keeps the docs");
  // The shell makes the file before echo writes to it: wait for the line.
  ASSERT_TRUE(base::testing::eventually(
      [&] { return base::read_file(rc).value_or("").ends_with("\n"); }, 60s))
      << screen(asker);
  EXPECT_EQ(base::read_file(rc).value_or(""), "0\n") << screen(asker);
  EXPECT_EQ(opt(d, "@qv-about"), "keeps the docs");
  EXPECT_NE(screen(asker).find("role: keeps the docs"), std::string::npos) << screen(asker);
}

// Follows the owned paths through the places that hold them: the verb sets them on the pane and in
// the record, the hook refuses edits by them, a rebinding brings them back from the record, and
// --clear takes them off both.
TEST_F(WorkerVerbs, OwnSetsAndClearsThePathsTheHookKeepsTo) {
  const std::string w = worker("owner", lead);
  const std::string folder = share.tmux({"display-message", "-p", "-t", w, "#{pane_current_path}"});
  // The folder the worker's pane is in, without tmux's line break. It is the root when the verb is
  // given none.
  const std::string here = folder.substr(0, folder.find('\n'));
  const std::string root = scratch / "repo";
  ASSERT_TRUE(base::make_dirs(root, 0700));
  auto owns = [&] {
    const json rec = record(run);
    for (const auto& x : rec["workers"])
      if (x["id"] == w) return x.value("owns", json::array());
    return json(nullptr);
  };

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string cwd;
    int status;
    std::string out, err;
    std::string owned, rootOpt;  // @qv-owns and @qv-root afterwards
  };
  const std::vector<Case> cases = {
      {"two words, a backslash and two patterns in one",
       {"worker", "own", w, "src/a/**", "web\\ui/**,docs/x.md"},
       "",
       0,
       "  " + w + " may change only: src/a/**, web/ui/**, docs/x.md (in " + here + ")\n",
       "",
       "src/a/**,web/ui/**,docs/x.md",
       here},
      {"one path under --root, by name",
       {"--json", "worker", "own", "owner", "lib/**", "--root", root},
       "",
       0,
       json{{"id", w}, {"ok", true}, {"owns", {"lib/**"}}, {"root", root}}.dump(2) + "\n",
       "",
       "lib/**",
       root},
      {"a root relative to the caller's folder",
       {"worker", "own", w, "lib/**", "--root", "repo"},
       scratch.path(),
       0,
       "  " + w + " may change only: lib/** (in " + root + ")\n",
       "",
       "lib/**",
       root},
      {"no path",
       {"worker", "own", w, "--root", root},
       "",
       1,
       "",
       "  which paths? qv worker own " + w + " \"src/auth/**\"\n",
       "lib/**",
       root},
      {"no id",
       {"worker", "own"},
       "",
       1,
       "",
       "  qv worker own <id> \"src/auth/**,docs/auth.md\" [--root dir] | --clear   (id: %N, a "
       "name from qv worker list, machine/%N, machine/name)\n",
       "lib/**",
       root},
      {"another machine's",
       {"worker", "own", "box/%3", "src/**"},
       "",
       1,
       "",
       "  box/%3 is on another machine: what it may change is set there\n",
       "lib/**",
       root},
  };
  for (const auto& c : cases) {
    auto r = qv(lead, c.args, "", {}, c.cwd);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.all();
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(opt(w, "@qv-owns"), c.owned) << c.what;
    EXPECT_EQ(opt(w, "@qv-root"), c.rootOpt) << c.what;
    // The expected list is read out of the pane option's text, so the pane and the record are held
    // to the same paths after each case, failed ones included.
    json want = json::array();
    for (const auto& p : qv::orch::ParseOwns(c.owned)) want.push_back(p);
    EXPECT_EQ(owns(), want) << c.what;
  }

  // The real hook refuses the worker's edits outside its paths, in its folder.
  auto hook = [&](const std::string& tool, const std::string& path) {
    json payload = {{"session_id", "s-1"}, {"transcript_path", "/nonexistent/s-1.jsonl"},
                    {"cwd", root},         {"hook_event_name", "PreToolUse"},
                    {"tool_name", tool},   {"tool_input", {{"file_path", path}}}};
    auto ran = base::run({.argv = {base::testing::program("qv-dev"), "hook", "claude"},
                          .timeout = 30s,
                          .input = payload.dump(),
                          .env_set = {"TMUX=" + socket() + ",1,0", "TMUX_PANE=" + w,
                                      "QUORVEL_HOME=" + share.home.path()}});
    if (!ran) return std::string("(did not run)");
    json out = json::parse(ran->out, nullptr, false);
    if (out.is_discarded()) return ran->out;  // nothing: allowed
    return out["hookSpecificOutput"].value("permissionDecision", "") + ": " +
           out["hookSpecificOutput"].value("permissionDecisionReason", "");
  };
  const std::string refused = "deny: qv: this worker may change only lib/** in " + root +
                              "; src/x.c is another worker's or the coordinator's. Ask the "
                              "coordinator in your answer instead of editing it.";
  struct Edit {
    std::string tool, path, answer;
  };
  for (const auto& e : std::vector<Edit>{{"Edit", root + "/src/x.c", refused},
                                         {"Write", "src/x.c", refused},
                                         {"Write", root + "/lib/deep/y.c", ""},
                                         {"Edit", "/elsewhere/z.c", ""},
                                         {"Read", root + "/src/x.c", ""}})
    EXPECT_EQ(hook(e.tool, e.path), e.answer) << e.tool << " " << e.path;

  // Rebinding after tmux restarts puts the record's paths back on the pane
  // (a new server keeps no pane options; the restore sets the key again).
  const std::string key = "k-0000000a11ce";
  setOpt(w, "@qv-key", key);
  ASSERT_TRUE(qv::orch::Update(run, [&](qv::orch::Run& rec) -> base::Status {
    qv::orch::Worker* x = rec.worker(w);
    // The record has to say that the pane was open on the server "1:1". The rebinding is then
    // given another server's id and has to find the worker anew by its key.
    x->Key = key, x->Live = true, x->Seen = "1:1";
    rec.Server = "1:1";
    return {};
  }));
  // Imitates a restart on the same pane: the options a new server would have lost are unset, all
  // but the key, and the rebinding is run with the test's own tmux in place of the default one.
  // That the role is back shows that the worker was found.
  auto restart = [&](const std::string& server) {
    for (const char* o : {"@qv-run", "@qv-role", "@qv-name", "@qv-parent", "@qv-owns", "@qv-root"})
      share.tmux({"set-option", "-p", "-u", "-t", w, o});
    auto s = qv::orch::RebindRun(
        base::Context{},
        [&](const base::Context&, const std::vector<std::string>& words)
            -> base::Result<std::string> { return share.tmux(words); },
        server, run);
    EXPECT_TRUE(s) << s.error().text();
    EXPECT_EQ(opt(w, "@qv-role"), "worker");
  };
  restart("2:2");
  EXPECT_EQ(opt(w, "@qv-owns"), "lib/**");

  // Cleared on the pane and in the record: a later rebinding leaves them off.
  auto r = qv(lead, {"worker", "own", "owner", "--clear"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  " + w + " may change anything again\n");
  EXPECT_EQ(opt(w, "@qv-owns"), "");
  EXPECT_EQ(opt(w, "@qv-root"), "");
  // An empty list and not null: the worker is still in the record and merely has no paths.
  EXPECT_EQ(owns(), json::array());
  EXPECT_EQ(hook("Edit", root + "/src/x.c"), "");
  // A server id not used so far, so that this counts as a restart again. If the paths had been
  // cleared on the pane alone, they would come back here.
  restart("3:3");
  EXPECT_EQ(opt(w, "@qv-owns"), "");
  // Clearing what is already clear succeeds and gives the same kind of answer.
  r = qv(lead, {"--json", "worker", "own", w, "--clear"});
  EXPECT_EQ(r.answer(), (json{{"id", w}, {"ok", true}, {"owns", json::array()}})) << r.all();
  EXPECT_EQ(pinned(r.out, {{w, "worker"}}), answerFile("worker_owns_cleared.json"));
}

}  // namespace
