// A pane's inbox and questions between the panes of a run, with our real
// `qv` on a real share: the coordinator is a shell pane of the share's tmux
// server that started the run, the workers are stand-in Claude agents (or
// plain shells) tagged under it, and each runs `qv` as itself.
#include <gtest/gtest.h>
#include <time.h>

#include <future>
#include <set>

#include "base/testing/eventually.h"
#include "qv/orch/events.h"
#include "qv/orch/inbox.h"
#include "worker_run_fixture.h"

namespace {

using base::testing::eventually;
using qv::testing::json;
using namespace std::chrono_literals;

class WorkerMail : public qv::testing::WorkerRun {
 protected:
  // The waiting marker of a pane.
  std::string marker(const std::string& pane) {
    return share.home / ("orch/waiting/p" + pane.substr(1));
  }
  std::string lastID(const std::string& kind) {
    auto e = eventsOf(run, kind);
    return e.empty() ? "" : e.back().value("id", "");
  }
  static std::vector<std::string> ids(const json& mail) {
    std::vector<std::string> out;
    if (mail.is_array())
      for (const auto& m : mail) out.push_back(m.value("id", ""));
    return out;
  }
  // The mail still owed in the run's log.
  std::set<std::string> owedNow() {
    std::set<std::string> out;
    for (const auto& m : qv::orch::owed(qv::orch::ReadEvents(run))) out.insert(m.event.ID);
    return out;
  }
  // `qv` as the worker runs it, in the background.
  std::future<Ran> later(const std::string& pane, std::vector<std::string> args) {
    return std::async(std::launch::async, [this, pane, args] { return asWorker(pane, args); });
  }
};

TEST_F(WorkerMail, InboxPeeksTakesAcknowledgesAndWaits) {
  const std::string w = worker("fixer", lead);
  const std::string sub = shellWorker("sub", w);
  // The agent asks its user something first: the share types nothing into
  // it meanwhile, so what comes for it stays in its inbox.
  type(w, "ask");
  ASSERT_TRUE(agentIs(w, "waiting"));

  // Its mail: a message held for it, a long question from the lead, the
  // app's answer to its own question, and its worker's report.
  auto r = qv(lead, {"--json", "worker", "send", w, "fix the lint"});
  ASSERT_EQ(r.status, 0) << r.all();
  ASSERT_EQ(r.answer()["owed"], true) << r.all();
  const std::string sendID = lastID("send");
  const std::string longQuestion =
      "Which lint rules matter?\n" + std::string(300, 'x') + "\nThat is all.";
  r = qv(lead, {"worker", "question", w, longQuestion, "--timeout", "1s"});
  ASSERT_EQ(r.status, 2) << r.all();
  const std::string askID = lastID("ask");
  EXPECT_EQ(r.out,
            "  asked fixer (" + w + ") (question " + askID +
                "); waiting for the answer\n  no answer yet: a checkpoint, not a failure. qv "
                "worker question --resume " +
                askID + " waits again\n")
      << r.all();
  r = asWorker(w, {"--json", "worker", "question", "which branch?", "--timeout", "1s"});
  ASSERT_EQ(r.status, 2) << r.all();
  const std::string mine = r.answer().value("id", "");
  EXPECT_EQ(r.answer(), (json{{"id", mine}, {"answered", false}, {"timeout", true}}));
  EXPECT_EQ(pinned(r.out, {{mine, "question"}}), answerFile("worker_question_timed_out.json"));
  auto app = post("/api/orch/reply", {{"id", mine}, {"text", "main"}});
  ASSERT_EQ(app.status, 200) << app.body;
  const std::string appID = json::parse(app.body).value("id", "");
  ASSERT_EQ(asWorker(sub, {"worker", "done", "--summary", "sub is done"}).status, 0);
  const std::string doneID = lastID("done");
  const std::vector<std::string> all = {sendID, askID, appID, doneID};

  // Peeked at in full: the question whole from its kept file, the app's
  // answer as the app's.
  r = asWorker(w, {"worker", "inbox", "--peek", "--ack-all"});
  ASSERT_EQ(r.status, 0) << r.all();
  for (const std::string& part : {
           "from coordinator (" + lead + "): fix the lint\n",
           "  coordinator (" + lead + ") asks (" + askID + "):\n" + longQuestion +
               "\n  answer: qv worker reply " + askID + " \"<answer>\"\n",
           "  app answered your question " + mine + ":\nmain\n",
           "  worker sub (" + sub + ") is done: sub is done -- qv worker read " + sub + "\n",
       })
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.all();
  EXPECT_TRUE(r.out.ends_with("\n  (not taken: qv worker inbox takes them)\n")) << r.all();
  // Every key, its place and its value, as the answer has always written them.
  r = asWorker(w, {"--json", "worker", "inbox", "--peek"});
  EXPECT_EQ(pinned(r.out,
                   {{sendID, "send"},
                    {askID, "ask"},
                    {appID, "reply"},
                    {doneID, "done"},
                    {mine, "question"},
                    {w, "fixer"},
                    {lead, "lead"},
                    {sub, "sub"},
                    {run, "run"}},
                   {"ts", "file"}),
            answerFile("worker_inbox.json"))
      << r.all();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    json answer;  // the whole --json answer
  };
  const Case cases[] = {
      {"peeking takes nothing", {"--peek"}, 0, {{"mail", all}, {"acked", nullptr}}},
      {"an id that is not its mail",
       {"--ack", "e-nothing"},
       1,
       {{"ok", false},
        {"error", "no mail e-nothing for " + w + " (qv worker inbox --peek lists it)"}}},
      {"one by its id", {"--ack", sendID}, 0, {{"mail", {sendID}}, {"acked", {sendID}}}},
      {"--ack without its id is refused and takes nothing",
       {"--ack"},
       1,
       {{"ok", false}, {"error", "--ack needs a value"}}},
      {"a plain run takes the rest",
       {},
       0,
       {{"mail", {askID, appID, doneID}}, {"acked", {askID, appID, doneID}}}},
      {"nothing left", {}, 0, {{"mail", json::array()}, {"acked", nullptr}}},
      {"nothing comes in time",
       {"--wait", "--timeout", "1s"},
       2,
       {{"mail", json::array()}, {"timeout", true}}},
      {"no time to wait",
       {"--wait", "--timeout", "0s"},
       1,
       {{"ok", false}, {"error", "--timeout takes a duration, like 10m"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json", "worker", "inbox"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = asWorker(w, args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.all();
    json got = r.answer();
    if (got.is_object() && got.contains("mail")) got["mail"] = ids(got["mail"]);
    EXPECT_EQ(got, c.answer) << c.what << "\n" << r.all();
  }
  for (const auto& id : all) EXPECT_FALSE(owedNow().contains(id)) << id;
  EXPECT_EQ(asWorker(w, {"worker", "inbox"}).out, "  nothing for you\n");

  // A wait that runs out: the checkpoint after its time, exit 2, no marker left.
  const auto began = std::chrono::steady_clock::now();
  r = asWorker(w, {"worker", "inbox", "--wait", "--timeout", "2s"});
  EXPECT_EQ(r.status, 2) << r.all();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(r.out, "  nothing came: a checkpoint, not a failure. qv worker inbox --wait again\n");
  EXPECT_FALSE(base::exists(marker(w)));

  // A wait that gets what the lead sends meanwhile, marked while it waits.
  auto waiting = later(w, {"--json", "worker", "inbox", "--wait", "--timeout", "50s"});
  ASSERT_TRUE(eventually([&] { return base::exists(marker(w)); }));
  ASSERT_EQ(qv(lead, {"worker", "send", w, "and the docs"}).status, 0);
  const std::string second = lastID("send");
  r = waiting.get();
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(ids(r.answer()["mail"]), std::vector<std::string>{second}) << r.all();
  EXPECT_EQ(r.answer()["acked"], json{second}) << r.all();
  EXPECT_FALSE(base::exists(marker(w)));
  // With mail owed a wait returns at once.
  ASSERT_EQ(qv(lead, {"worker", "send", w, "and the tests"}).status, 0);
  r = asWorker(w, {"--json", "worker", "inbox", "--wait", "--peek"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(ids(r.answer()["mail"]), std::vector<std::string>{lastID("send")}) << r.all();
}

// The asker of a question was moved to another pane since it asked, as a
// tmux server set up again does (its record follows its key, and its old
// pane id may be another member's now): the reply names it where it is.
TEST_F(WorkerMail, AReplyNamesTheAskerAtThePaneOfItsKey) {
  const std::string key = "k-zeta";
  std::string zeta = shellWorker("zeta", lead);
  // zeta's pane goes and another holds its key, and the record follows it.
  auto move = [&] {
    const std::string next = shell("zeta");
    for (auto [o, v] : std::vector<std::pair<std::string, std::string>>{{"@qv-run", run},
                                                                        {"@qv-role", "worker"},
                                                                        {"@qv-parent", lead},
                                                                        {"@qv-name", "zeta"},
                                                                        {"@qv-key", key}})
      setOpt(next, o, v);
    share.tmux({"kill-pane", "-t", zeta});
    auto moved = qv::orch::Update(run, [&](qv::orch::Run& rec) -> base::Status {
      for (auto& w : rec.Workers)
        if (w.Name == "zeta") w.ID = next, w.Key = key, w.Live = true;
      return {};
    });
    EXPECT_TRUE(moved) << moved.error().text();
    zeta = next;
  };
  auto ask = [&](const std::string& text) {
    auto r = asWorker(zeta, {"--json", "worker", "question", lead, text, "--timeout", "1s"});
    EXPECT_EQ(r.status, 2) << r.all();
    return r.answer().value("id", "");
  };

  const std::string first = ask("which branch?");
  move();
  auto r = qv(lead, {"--json", "worker", "reply", first, "main"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer().value("to", ""), zeta) << r.all();

  const std::string second = ask("and the tag?");
  move();
  r = qv(lead, {"worker", "reply", second, "v2"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  answered zeta (" + zeta + "); it is told between its turns\n") << r.all();
}

TEST_F(WorkerMail, AQuestionIsAnsweredWhileItsAskerWaitsAndAfterATimeOut) {
  const std::string w = worker("asker", lead);
  const std::string peer = shellWorker("peer", lead);

  // Its coordinator answers while it waits.
  auto asking = later(w, {"worker", "question", "which branch?"});
  ASSERT_TRUE(eventually([&] { return base::exists(marker(w)); }));
  json q = eventsOf(run, "ask").back();
  EXPECT_EQ(q["from"], w);
  EXPECT_EQ(q["fromName"], "asker");
  EXPECT_EQ(q["to"], lead);
  EXPECT_EQ(q["toName"], "coordinator");
  const std::string qid = q.value("id", "");
  auto r = qv(lead, {"worker", "reply", qid, "main, after a rebase"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  answered asker (" + w + "); it was waiting and has it now\n") << r.all();
  r = asking.get();
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  asked " + lead + " (question " + qid +
                       "); waiting for the answer\n  coordinator answered:\nmain, after a rebase\n")
      << r.all();
  EXPECT_FALSE(base::exists(marker(w)));
  const std::string firstReply = lastID("reply");
  EXPECT_FALSE(owedNow().contains(qid));
  EXPECT_FALSE(owedNow().contains(firstReply));

  // Timed out; another pane of the run answers; --resume has it at once.
  r = asWorker(w, {"--json", "worker", "question", lead, "and the tag?", "--timeout", "2s"});
  EXPECT_EQ(r.status, 2) << r.all();
  const std::string q2 = r.answer().value("id", "");
  EXPECT_EQ(r.answer(), (json{{"id", q2}, {"answered", false}, {"timeout", true}}));
  EXPECT_FALSE(base::exists(marker(w)));
  r = asWorker(peer, {"--json", "worker", "reply", q2, "v2.1"});
  const std::string peerReply = lastID("reply");
  EXPECT_EQ(r.answer(), (json{{"ok", true}, {"id", peerReply}, {"to", w}, {"waiting", false}}))
      << r.all();
  EXPECT_EQ(pinned(r.out, {{peerReply, "reply"}, {w, "worker"}}),
            answerFile("worker_replied.json"));
  // Told between its turns, as it waits no more.
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& line : typedInto(w))
          if (line.find("answered your question: v2.1 -- qv worker question --resume " + q2) !=
              std::string::npos)
            return true;
        return false;
      },
      60s))
      << screen(w);
  r = asWorker(w, {"--json", "worker", "question", "--resume", q2, "--timeout", "30m"});
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer(), (json{{"id", q2},
                              {"answered", true},
                              {"reply", peerReply},
                              {"from", peer},
                              {"by", ""},
                              {"answer", "v2.1"}}))
      << r.all();
  EXPECT_EQ(pinned(r.out, {{q2, "question"}, {peerReply, "reply"}, {peer, "peer"}}),
            answerFile("worker_question_answered.json"));

  // Timed out again; the app answers while --resume waits.
  r = asWorker(w, {"--json", "worker", "question", "ship on Friday?", "--timeout", "1s"});
  ASSERT_EQ(r.status, 2) << r.all();
  const std::string q3 = r.answer().value("id", "");
  auto resumed = later(w, {"worker", "question", "--resume", q3});
  ASSERT_TRUE(eventually([&] { return base::exists(marker(w)); }));
  auto app = post("/api/orch/reply", {{"id", q3}, {"text", "yes"}});
  ASSERT_EQ(app.status, 200) << app.body;
  EXPECT_EQ(json::parse(app.body)["waiting"], true);
  r = resumed.get();
  EXPECT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.out, "  the app answered:\nyes\n") << r.all();
  EXPECT_FALSE(owedNow().contains(lastID("reply")));
}

TEST_F(WorkerMail, OnlyPanesOfOneRunAskAndAnswer) {
  const std::string w = shellWorker("asker", lead);
  const std::string outsider = caller("outsider");
  const std::string other = caller("other");
  auto r = qv(other, {"orch", "start"});  // it leads a run of its own
  ASSERT_EQ(r.status, 0) << r.all();
  r = asWorker(w, {"--json", "worker", "question", "open?", "--timeout", "1s"});
  ASSERT_EQ(r.status, 2) << r.all();
  const std::string q = r.answer().value("id", "");
  qv::orch::Event send;
  send.Run = run, send.Kind = "send", send.From = lead, send.To = w, send.Text = "x";
  auto sent = qv::orch::AppendEvent(send);
  ASSERT_TRUE(sent);

  const std::string notTogether =
      " are in no run together: qv worker question is between a coordinator and its workers\n";
  const std::string mayNot = " may not answer question " + q + ": only " + lead +
                             " and the panes of its run " + run + " answer it\n";
  struct Case {
    std::string pane;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      // Answers from outside the run.
      {outsider, {"worker", "reply", q, "me"}, "  " + outsider + mayNot},
      {other, {"worker", "reply", q, "me"}, "  " + other + mayNot},
      // Questions across runs, and from outside every run.
      {outsider,
       {"worker", "question", lead, "let me in"},
       "  " + outsider + " and " + lead + notTogether},
      {other,
       {"worker", "question", lead, "merge mine?"},
       "  " + other + " and " + lead + notTogether},
      {lead, {"worker", "question", other, "yours?"}, "  " + lead + " and " + other + notTogether},
      {outsider,
       {"worker", "question", outsider, "me?"},
       "  " + outsider + " and " + outsider +
           " are in no run: qv worker question is between a coordinator and its workers\n"},
      {outsider,
       {"worker", "question", "hello?"},
       "  " + outsider + " has no coordinator to ask: qv worker question <id> \"<question>\"\n"},
      {w,
       {"worker", "question", "elsewhere/%3", "there?"},
       "  elsewhere/%3 is on another machine: qv worker question reaches a pane on this one only, "
       "for now\n"},
      // What is no question, no answer or no time.
      {w, {"worker", "question", " \n "}, "  the question is empty\n"},
      {w,
       {"worker", "question", lead, "a", "b"},
       "  qv worker question [<id>] \"<question>\" [--timeout 10m]; qv worker question --resume "
       "<question id>\n"},
      {lead, {"worker", "reply", q}, "  qv worker reply <question id> \"<answer>\"\n"},
      {lead, {"worker", "reply", q, "  "}, "  the answer is empty\n"},
      {lead,
       {"worker", "reply", sent->ID, "x"},
       "  no question " + sent->ID + " (qv worker inbox lists the ones for you)\n"},
      {lead,
       {"worker", "question", "--resume", q},
       "  no question " + q + " asked from " + lead + "\n"},
      {w,
       {"worker", "question", "--resume", q, "--timeout", "31m"},
       "  --timeout takes a duration up to 30m, like 10m\n"},
      {w,
       {"worker", "question", "--resume", q, "--timeout", "0s"},
       "  --timeout takes a duration up to 30m, like 10m\n"},
      // A new question with a bad limit is refused before it is asked.
      {w,
       {"worker", "question", "ship it?", "--timeout", "31m"},
       "  --timeout takes a duration up to 30m, like 10m\n"},
      {w,
       {"worker", "question", lead, "ship it?", "--timeout", "soon"},
       "  --timeout takes a duration up to 30m, like 10m\n"},
  };
  for (const auto& c : cases) {
    r = asWorker(c.pane, c.args);
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_EQ(r.err, c.err) << r.all();
    EXPECT_EQ(r.out, "") << r.all();
  }
  // Nothing of it was written.
  EXPECT_EQ(eventsOf(run, "ask").size(), 1u);
  EXPECT_TRUE(eventsOf(run, "reply").empty());
  EXPECT_FALSE(base::exists(marker(w)));

  // The asked pane answers, once.
  r = asWorker(lead, {"--json", "worker", "reply", q, "yes"});
  ASSERT_EQ(r.status, 0) << r.all();
  EXPECT_EQ(r.answer()["waiting"], false);
  const json reply = eventsOf(run, "reply").back();
  const time_t secs = reply.value("ts", int64_t{0}) / 1000;
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char at[8];
  std::strftime(at, sizeof at, "%H:%M", &tm);
  r = asWorker(w, {"worker", "reply", q, "no"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  " + q + " was answered at " + at + "\n") << r.all();
  EXPECT_EQ(eventsOf(run, "reply").size(), 1u);
}

}  // namespace
