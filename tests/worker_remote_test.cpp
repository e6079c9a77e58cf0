// A coordinator's verbs on a worker of another machine, end to end: two real
// shares of one fake account, each behind a fake relay of its own
// (tests/remote_fixture.h). A coordinator pane of A starts a worker on B with
// `worker start --machine`; B runs the stand-in Claude (a real input box,
// hooks and a transcript), and A's `worker read`, `send`, `wait` and `list`
// reach it through B's share.
#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "orch_verbs_fixture.h"
#include "remote_fixture.h"

namespace {

using json = nlohmann::json;
using base::testing::eventually;
using qv::testing::TwoShares;
using namespace std::chrono_literals;

class WorkerRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standIn = new qv::testing::StandInPath();
    s = new TwoShares({.tunnelA = true, .env = {"PATH=" + standIn->path()}});
  }
  static void TearDownTestSuite() {
    delete s;
    s = nullptr;
    delete standIn;
    standIn = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s->a && s->b && !s->slugA.empty() && !s->slugB.empty());
    ASSERT_TRUE(base::make_dirs(s->dataB / "orch", 0700));
    ASSERT_TRUE(base::write_file(s->dataB / "orch/accept-remote", "on\n", 0600));
  }

  // A pane of A's server for the coordinator's verbs.
  std::string callerPane() {
    std::string pane =
        s->a->tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=main:", "sleep 3600"});
    return pane.erase(pane.find_last_not_of('\n') + 1);
  }
  // qv on A as if typed in the pane.
  base::RunResult qv(const std::string& pane, std::vector<std::string> args) {
    auto v = json::parse(s->call(*s->a, TwoShares::kTokenA, "GET", "/api/version").second, nullptr,
                         false);
    return s->qv(std::move(args),
                 {"TMUX=" + v.value("muxSocket", "") + ",1,0", "TMUX_PANE=" + pane});
  }
  static std::string all(const base::RunResult& r) {
    return "status " + std::to_string(r.exit_code) + "\nout: " + r.out + "\nerr: " + r.err;
  }
  // The state B's watcher gives the pane's agent.
  std::string stateOnB(const std::string& pane) {
    json a = json::parse(s->call(*s->b, TwoShares::kTokenB, "GET", "/api/agents").second, nullptr,
                         false);
    if (a.is_object() && a["panes"].is_array())
      for (const auto& p : a["panes"])
        if (p["id"] == pane) return p.value("state", "");
    return "";
  }
  static std::vector<json> sends(const std::string& run) {
    std::vector<json> out;
    std::string text = base::read_file(s->dataA / ("orch/" + run + "/events.jsonl")).value_or("");
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      json e = json::parse(text.substr(from, nl - from), nullptr, false);
      if (e.is_object() && e["kind"] == "send") out.push_back(e);
    }
    return out;
  }

  static qv::testing::StandInPath* standIn;
  static TwoShares* s;
};
qv::testing::StandInPath* WorkerRemote::standIn = nullptr;
TwoShares* WorkerRemote::s = nullptr;

TEST_F(WorkerRemote, StartedOnTheOtherMachineThenReadSentWaitedForAndListed) {
  const std::string lead = callerPane();
  const std::string task = s->user / "task.md";
  ASSERT_TRUE(base::write_file(task, "Count the lines\nof the logs\n", 0600));

  // The start: B opens the window, types the task, and A records the worker
  // under B's slug even though --machine named B by its name.
  auto r = qv(lead, {"--json", "worker", "start", "--agent", "claude", "--task", task, "--machine",
                     "box-b"});
  ASSERT_EQ(r.exit_code, 0) << all(r);
  json started = json::parse(r.out, nullptr, false);
  const std::string id = started.value("id", "");
  ASSERT_TRUE(id.starts_with(s->slugB + "/%")) << r.out;
  const std::string pane = id.substr(id.find('/') + 1);
  const std::string run = started.value("run", "");
  EXPECT_EQ(started["stage"], "started");
  EXPECT_EQ(started["machine"], "box-b");
  EXPECT_EQ(started["name"], "count-the-lines");
  json rec = json::parse(base::read_file(s->dataA / ("orch/" + run + "/run.json")).value_or(""),
                         nullptr, false);
  ASSERT_EQ(rec["workers"].size(), 1u) << rec;
  EXPECT_EQ(rec["workers"][0]["id"], id);
  EXPECT_EQ(rec["workers"][0]["machine"], s->slugB);
  EXPECT_EQ(rec["workers"][0]["parent"], lead);
  EXPECT_EQ(s->b->tmux({"show-options", "-pqv", "-t", pane, "@qv-parent"}),
            s->slugA + "/" + lead + "\n");
  ASSERT_TRUE(eventually([&] { return stateOnB(pane) == "done"; }, 30s)) << stateOnB(pane);

  // Its first answer, read by id and by its machine-qualified name.
  struct Read {
    std::vector<std::string> args;
    std::string out;  // how the printed answer begins
  } reads[] = {
      {{"worker", "read", id}, "echo: Your task is in "},
      {{"worker", "read", "box-b/count-the-lines"}, "echo: Your task is in "},
      {{"--json", "worker", "read", id}, "{"},
  };
  for (const auto& c : reads) {
    r = qv(lead, c.args);
    EXPECT_EQ(r.exit_code, 0) << all(r);
    EXPECT_TRUE(r.out.starts_with(c.out)) << all(r);
  }
  json a = json::parse(r.out, nullptr, false);
  EXPECT_EQ(a["id"], id);
  EXPECT_TRUE(a.value("answer", "").starts_with("echo: Your task is in ")) << r.out;
  EXPECT_EQ(a["unavailable"], "") << r.out;

  // A line, then a file: typed into B's agent, each written in A's history.
  r = qv(lead, {"worker", "send", id, "count", "the", "words"});
  ASSERT_EQ(r.exit_code, 0) << all(r);
  EXPECT_EQ(r.out, "  sent to " + id + " (delivered: true)\n");
  ASSERT_TRUE(eventually([&] {
    auto got = qv(lead, {"worker", "read", id});
    return got.out == "echo: count the words\n";
  }));
  const std::string brief = s->user / "brief.md";
  ASSERT_TRUE(base::write_file(brief, "# Plan for the logs\nsteps\n", 0600));
  r = qv(lead, {"--json", "worker", "send", id, "--file", brief, "read", "first"});
  ASSERT_EQ(r.exit_code, 0) << all(r);
  a = json::parse(r.out, nullptr, false);
  EXPECT_EQ(a["result"]["delivered"], true) << r.out;
  EXPECT_EQ(base::read_file(a.value("file", "")).value_or(""), "# Plan for the logs\nsteps\n");
  const std::string there = a.value("remoteFile", "");
  EXPECT_TRUE(there.starts_with(s->dataB / ("orch/" + run + "/sent/"))) << r.out;
  EXPECT_EQ(base::read_file(there).value_or(""), "# Plan for the logs\nsteps\n");
  EXPECT_EQ(qv::testing::OrchVerbs::pinned(r.out,
                                           {{id, "worker"},
                                            {a.value("file", ""), "copy"},
                                            {there, "remote copy"},
                                            {a.value("doc", ""), "doc"}},
                                           {"messageId"}),
            qv::testing::OrchVerbs::answerFile("worker_sent_remote.json"));
  ASSERT_TRUE(eventually([&] {
    auto got = qv(lead, {"worker", "read", id});
    return got.out.starts_with("echo: read first -- A message from coordinator on " + s->slugA +
                               " is in " + there);
  })) << qv(lead, {"worker", "read", id}).out;
  auto sent = sends(run);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["to"], id);
  EXPECT_EQ(sent[0]["machine"], s->slugB);
  EXPECT_EQ(sent[0]["from"], lead);
  EXPECT_EQ(sent[0]["title"], "count the words");
  EXPECT_EQ(sent[0]["ok"], true);
  EXPECT_EQ(sent[1]["title"], "Plan for the logs");
  EXPECT_EQ(sent[1]["file"], a["file"]);
  EXPECT_EQ(sent[1]["sha256"].get<std::string>().size(), 64u);

  // wait and list see it: done with its turn, then asking something.
  ASSERT_TRUE(eventually([&] { return stateOnB(pane) == "done"; }, 30s));
  r = qv(lead, {"--json", "worker", "wait", "--timeout", "20s"});
  EXPECT_EQ(r.exit_code, 0) << all(r);
  a = json::parse(r.out, nullptr, false);
  ASSERT_EQ(a["workers"].size(), 1u) << r.out;
  EXPECT_EQ(a["workers"][0]["id"], id);
  EXPECT_EQ(a["workers"][0]["status"], "idle");
  s->b->tmux({"send-keys", "-t", pane, "ask", "Enter"});
  ASSERT_TRUE(eventually([&] { return stateOnB(pane) == "waiting"; }, 30s));
  r = qv(lead, {"--json", "worker", "wait", id, "--timeout", "20s"});
  EXPECT_EQ(r.exit_code, 3) << all(r);
  r = qv(lead, {"--json", "worker", "list"});
  EXPECT_EQ(r.exit_code, 0) << all(r);
  EXPECT_NE(r.out.find("\"machine\": \"" + s->slugB + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"waiting\""), std::string::npos) << r.out;

  // Refusals, each with the other machine's reason; a file names where its
  // copy is kept for sending again.
  struct Refused {
    std::string why;
    std::vector<std::string> args;
    std::string err;  // how standard error begins
    std::string event;
  };
  const std::string label = "box-b's " + pane + ": ";
  const std::vector<Refused> refusals = {
      {"asking",
       {"worker", "send", id, "more", "work"},
       "  not sent: " + label + "it is asking something first\n",
       "prompt-pending"},
      {"asking, a file",
       {"worker", "send", id, "--file", brief},
       "  not sent: " + label +
           "it is asking something first; kept as a document -- qv worker "
           "send " +
           id + " --doc ",
       "prompt-pending"},
      {"gone",
       {"worker", "send", id, "late", "work"},
       "  not sent: " + label + "404 no pane " + pane + "\n",
       "404 <nil>"},
  };
  for (const auto& c : refusals) {
    if (c.why == "gone") s->b->tmux({"kill-pane", "-t", pane});
    r = qv(lead, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.why << "\n" << all(r);
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.why << "\n" << all(r);
    auto last = sends(run).back();
    EXPECT_EQ(last["ok"], false) << c.why;
    EXPECT_EQ(last["why"], c.event) << c.why;
  }
  r = qv(lead, {"--json", "worker", "list"});
  EXPECT_NE(r.out.find("\"status\": \"exited\""), std::string::npos) << r.out;
}

}  // namespace
