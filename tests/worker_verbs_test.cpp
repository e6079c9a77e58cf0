// Waiting for workers, reading them, sending them work, their reports, the
// worker list and the run's history, with our real `qv` on a real share:
// the coordinator runs the verbs in a pane of the share's tmux server, and
// the workers are stand-in Claude agents (a real input box, hooks and a
// transcript) in windows tagged as its workers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/testing.h"
#include "qv/orch/events.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "worker_run_fixture.h"

namespace {

using qv::testing::json;
using namespace std::chrono_literals;

class WorkerVerbs : public qv::testing::WorkerRun {};

TEST_F(WorkerVerbs, SendTypesHoldsAndRefuses) {
  const std::string w = worker("fixer", lead);

  // Typed: the agent answers, and read prints that answer.
  auto r = qv(lead, {"worker", "send", w, "hello", "there"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  sent to fixer (" + w + ") (delivered: true)\n") << r.all();
  EXPECT_EQ(opt(w, "@qv-gen"), "2");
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
  EXPECT_EQ(told[0]["ref"], sends[0]["id"]);

  // Held: the agent asks first, so the send waits in its inbox.
  type(w, "ask");
  ASSERT_TRUE(agentIs(w, "waiting"));
  r = qv(lead, {"--json", "worker", "send", w, "more work"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["owed"], true) << r.all();
  EXPECT_EQ(r.answer()["result"]["reason"], "prompt-pending") << r.all();
  EXPECT_EQ(opt(w, "@qv-gen"), "3");
  sends = eventsOf(run, "send");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1]["owed"], true);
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
  ASSERT_TRUE(why == "gone" || why == "no-agent") << refused.dump();
  const std::string words = why == "gone" ? "its pane is gone" : "no agent runs in that pane";
  EXPECT_TRUE(r.err.starts_with("  warning: there is no pane " + w +
                                "; sending anyway (--force)\n  not sent: " + words +
                                "; kept as a document -- qv worker send " + w + " --doc "))
      << r.all();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["title"], "Brief");
  EXPECT_TRUE(base::exists(refused.value("file", ""))) << refused.dump();
  // Without --force the target check refuses first; a read only warns.
  r = qv(lead, {"--json", "worker", "send", w, "x", "y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.answer()["reason"], "not-your-worker") << r.all();
  EXPECT_TRUE(r.answer().value("error", "").starts_with("not sent: there is no pane " + w))
      << r.all();
  r = qv(lead, {"worker", "read", w});
  EXPECT_TRUE(r.err.starts_with("  warning: there is no pane " + w)) << r.all();
}

TEST_F(WorkerVerbs, SendUsageAndFileSends) {
  const std::string w = worker("reader", lead);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"worker", "send"}, {"worker", "send", w}, {"worker", "send", "--file", "x"}}) {
    auto r = qv(lead, args);
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(r.err.starts_with("  qv worker send <id>")) << r.all();
  }
  // A file goes as a kept copy and a document; the worker is told where.
  std::string brief = scratch / "plan.md";
  ASSERT_TRUE(base::write_file(brief, "# Plan for the API\nsteps\n", 0600));
  auto r = qv(lead, {"--json", "worker", "send", w, "--file", brief, "read", "first"});
  ASSERT_EQ(r.status, 0) << r.all();
  json a = r.answer();
  EXPECT_EQ(a["ok"], true);
  const std::string copy = a.value("file", "");
  EXPECT_EQ(base::read_file(copy).value_or(""), "# Plan for the API\nsteps\n");
  EXPECT_TRUE(copy.find("/orch/" + run + "/sent/") != std::string::npos) << copy;
  EXPECT_EQ(a.value("doc", "").size(), 24u) << r.all();
  auto doc = qv::testing::jsonOf(call("GET", "/api/docs/" + a.value("doc", "")));
  EXPECT_EQ(doc["title"], "Plan for the API");
  auto send = eventsOf(run, "send").back();
  EXPECT_EQ(send["file"], copy);
  EXPECT_EQ(send["sha256"].get<std::string>().size(), 64u);
  ASSERT_TRUE(agentIdle(w));
  r = qv(lead, {"worker", "read", w});
  EXPECT_NE(r.out.find("echo: read first -- A message from coordinator is in "), std::string::npos)
      << r.all();
  EXPECT_NE(r.out.find("(\"Plan for the API\", 25 B). Read it and do it."), std::string::npos)
      << r.all();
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
  const std::string freePane = free.substr(0, free.find('\n'));
  ASSERT_TRUE(agentIdle(freePane));
  r = qv(loner, {"--json", "worker", "send", freePane, "--file", brief});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.answer().value("file", "").starts_with(share.home / "orch/sent/")) << r.all();
  auto kept = qv::testing::jsonOf(call("GET", "/api/docs/" + r.answer().value("doc", "")));
  EXPECT_EQ(kept["folder"], "briefs") << kept.dump();
}

TEST_F(WorkerVerbs, DoneCountsLateAndToldUpAChain) {
  // lead -> mid (done already) -> low: low's report goes to the lead.
  const std::string mid = shellWorker("mid", lead);
  const std::string low = shellWorker("low", mid);
  setOpt(mid, "@qv-done", "1");
  auto r =
      asWorker(low, {"--json", "worker", "done", "--summary", "all\x1b[31m fixed\nand checked"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["told"], lead) << r.all();
  EXPECT_EQ(r.answer()["outcome"], "succeeded");
  EXPECT_EQ(opt(low, "@qv-done"), "1");
  EXPECT_EQ(opt(low, "@qv-summary"), "all[31m fixed and checked");
  auto done = eventsOf(run, "done").back();
  EXPECT_EQ(done["up"], (json{mid, lead}));
  EXPECT_EQ(done["to"], mid);
  EXPECT_EQ(done["gen"], 1);
  auto rec = record(run);
  bool marked = false;
  for (const auto& w : rec["workers"])
    if (w["id"] == low)
      marked = w.value("done", false) && w["summary"] == "all\x1b[31m fixed\nand checked";
  EXPECT_TRUE(marked) << rec.dump();

  // A blocked summary fails; a parent that is gone tells nobody.
  share.tmux({"kill-pane", "-t", mid});
  r = asWorker(low, {"worker", "done", "--summary", "Blocked: no key"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  reported done\n") << r.all();
  EXPECT_EQ(eventsOf(run, "done").back()["outcome"], "failed");
  r = asWorker(low, {"worker", "done", "--outcome", "maybe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  --outcome is succeeded or failed, not \"maybe\"\n");

  // Late: the turn took its prompt before the last work was sent.
  const std::string w = worker("late", lead);
  ASSERT_EQ(qv(lead, {"worker", "send", w, "first"}).status, 0);
  ASSERT_TRUE(agentIdle(w));
  setOpt(w, "@qv-sent", std::to_string(qv::orch::Now() + 3'600'000));
  r = asWorker(w, {"--json", "worker", "done", "--summary", "first is done"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["late"], true) << r.all();
  EXPECT_EQ(r.answer()["gen"], 1);
  EXPECT_EQ(opt(w, "@qv-done"), "");
  auto late = eventsOf(run, "late-done");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["from"], w);
  EXPECT_EQ(late[0]["gen"], 1);
}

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
  auto r = qv(lead, {"--json", "worker", "wait", "--for", "done", "--timeout", "1s"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.answer()["timeout"], true) << r.all();
  EXPECT_EQ(r.answer()["workers"].size(), 2u) << r.all();
  r = qv(lead, {"worker", "wait", "--check-in", "0s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  --check-in takes a duration (3m)\n");
  const std::string loner = caller("loner");
  r = qv(loner, {"worker", "wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  no workers of " + loner + " to wait for\n");
}

TEST_F(WorkerVerbs, ListShowsTheTreeTeamsAndWhatIsWrong) {
  const std::string top = worker("top", lead);
  const std::string sub = shellWorker("sub", top);
  // A worker whose run is not its parent's any more.
  const std::string stray = shellWorker("stray", lead);
  setOpt(stray, "@qv-run", "r-00000bad");
  // A worker its record keeps, whose pane is killed.
  const std::string lost = shellWorker("gone", lead);
  setOpt(lost, "@qv-key", "k-00000000beef");
  ASSERT_TRUE(qv::orch::Update(run, [&](qv::orch::Run& rec) -> base::Status {
    for (auto& w : rec.Workers)
      if (w.ID == lost) w.Key = "k-00000000beef", w.Live = true, w.Conv = "conv-1";
    return {};
  }));
  share.tmux({"kill-pane", "-t", lost});
  // A worker stops at its usage limit.
  const std::string capped = worker("capped", lead);
  ASSERT_EQ(qv(lead, {"worker", "send", capped, "limit"}).status, 0);
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        for (const auto& e : eventsOf(run, "idle"))
          if (e["from"] == capped && e["stopReason"] == "_limit") return true;
        return false;
      },
      60s));

  auto r = qv(lead, {"--json", "worker", "list"});
  ASSERT_EQ(r.status, 0) << r.all();
  json a = r.answer();
  EXPECT_EQ(a["run"], run);
  EXPECT_EQ(a["objective"], "Ship it");
  std::map<std::string, json> byID;
  std::string order;
  for (const auto& w : a["workers"]) {
    byID[w["id"]] = w;
    order += w["id"].get<std::string>() + ":" + std::to_string(w.value("depth", 0)) + " ";
  }
  EXPECT_EQ(order, top + ":1 " + sub + ":2 " + stray + ":1 " + capped + ":1 " + lost + ":1 ")
      << r.all();
  EXPECT_EQ(byID[top]["team"], (json{{"run", run}, {"members", 1}}));
  EXPECT_EQ(byID[capped]["status"], "idle");
  EXPECT_EQ(byID[capped]["stopReason"], "_limit");
  EXPECT_GT(byID[capped].value("resetsAt", int64_t{0}), 0);
  EXPECT_EQ(byID[stray]["parentGone"], true);
  EXPECT_EQ(byID[lost]["status"], "lost");
  EXPECT_EQ(byID[lost]["conv"], "conv-1");
  EXPECT_EQ(byID[sub]["status"], "exited");
  EXPECT_EQ(byID[sub]["noAgent"], true);

  r = qv(lead, {"worker", "list", "--depth", "1"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_NE(r.out.find(" (team 1)\n"), std::string::npos) << r.out;
  // The state column says "limit"; the task is empty; then when it resets.
  EXPECT_NE(r.out.find(" limit       (resets "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  (parent gone)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  (its pane is gone: no pane has its key; qv worker adopt it again where "
                       "it runs, its conversation conv-1)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(sub), std::string::npos) << r.out;
  EXPECT_EQ(qv(lead, {"orch", "status", "--depth", "1"}).out, r.out);
  r = qv(lead, {"worker", "list"});
  EXPECT_NE(r.out.find("\n    " + sub), std::string::npos) << r.out;
  EXPECT_EQ(qv(lead, {"worker", "list", "--depth", "0"}).err, "  --depth takes a number from 1\n");
  const std::string loner = caller("loner");
  EXPECT_EQ(qv(loner, {"worker", "list"}).out, "  no workers\n");
  EXPECT_EQ(qv(loner, {"--json", "worker", "list"}).answer()["workers"], nullptr);
}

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
  ASSERT_EQ(asWorker(w, {"worker", "done", "--summary", "did it"}).status, 0);

  auto r = qv(lead, {"orch", "history"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_TRUE(r.out.starts_with("  " + run + "  Ship it\n")) << r.out;
  EXPECT_NE(r.out.find(" start     coordinator " + lead + " → hist " + w + "  Write the notes\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" send      coordinator " + lead + " → hist " + w + "  hello\n"),
            std::string::npos)
      << r.out;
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
  EXPECT_EQ(mine, theirs);

  // Limits.
  for (const char* bad : {"0", "x"}) {
    r = qvOutside({"orch", "history", "--limit", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("  qv orch history [--run r-…] [--all] [--limit N] [--json]\n"))
        << r.err;
  }
  EXPECT_EQ(qvOutside({"orch", "history", "--run", "r-0000ffff"}).out, "  nothing yet\n");
  EXPECT_EQ(qvOutside({"--json", "orch", "history", "--run", "r-0000ffff"}).answer(),
            (json{{"events", json::array()}, {"runs", json::object()}}));
}

}  // namespace
