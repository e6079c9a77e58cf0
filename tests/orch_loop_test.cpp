// The share's mail loop end to end: stand-in Claude agents (bin/fakes/claude,
// with transcripts) in the panes of a real share are adopted as workers;
// their turn ends become "idle" notices typed into the coordinator between
// its own turns, mail goes up past done parents, questions and answers and
// pointers reach their panes, and of two shares on one home only the one
// holding the mail lock types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/testing/testing.h"
#include "orch_fixture.h"
#include "qv/orch/events.h"
#include "qv/orch/ids.h"
#include "qv/orch/questions.h"
#include "qv/orch/stops.h"

namespace {

using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;

int64_t nowMs() {
  return qv::orch::Now();
}

class OrchLoop : public qv::testing::OrchShare {
 protected:
  std::string config() const { return share.user_home / "claude-config"; }

  // A stand-in Claude with a transcript in a new window of the share (or of
  // `other`), its hooks sent to the share whose home `hooks` is; its pane id.
  std::string claude(const std::string& window, qv::testing::ShareProcess* other = nullptr) {
    qv::testing::ShareProcess& s = other ? *other : share;
    std::string cmd = "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + s.home.path() +
                      " CLAUDE_CONFIG_DIR=" + config() + " FAKE_CLAUDE_TYPED=" + typedLog(window) +
                      " " + program("fakes/claude");
    std::string id = s.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", window, "-c",
                             share.user_home.path(), "-t", "=default:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }

  void keys(const std::string& pane, const std::string& key) {
    share.tmux({"send-keys", "-t", pane, key});
  }

  std::string adopt(const std::string& parent, const std::string& child) {
    // No brief is asked for: the stand-ins take only what each test types.
    auto got = post("/api/orch/adopt",
                    {{"parent", parent}, {"child", child}, {"tell", false}, {"noBrief", true}});
    EXPECT_EQ(got.status, 200) << got.body;
    return json::parse(got.body, nullptr, false).value("run", "");
  }

  // The [qv] lines a stand-in took that begin with `prefix`.
  std::vector<std::string> took(const std::string& window, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : typed(window))
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  std::string why(const std::string& run) {
    return "events: " +
           base::read_file(share.home / ("orch/" + run + "/events.jsonl")).value_or("") +
           "\nagents: " + agents().dump() + "\nlog: " + share.log();
  }
};

TEST_F(OrchLoop, TurnEndsBecomeOneIdleNoticeEachBetweenTheCoordinatorsTurns) {
  const std::string lead = claude("lead");
  struct Case {
    std::string window;
    std::function<void(const std::string&)> stop;
    std::string reason;
    std::string line;  // the notice, after "[qv] worker <window> (<pane>) "
  } cases[] = {
      {"plain", [this](const std::string& p) { type(p, "hello"); }, "end_turn",
       "ended its turn without qv worker done -- qv worker read "},
      {"stopped",
       [this](const std::string& p) {
         type(p, "work");
         EXPECT_TRUE(agentIs(p, "working"));
         keys(p, "Escape");
       },
       "cancelled", "was interrupted at its pane, without qv worker done -- qv worker read "},
      {"failed", [this](const std::string& p) { type(p, "fail"); }, "error",
       "stopped on an error: \"API Error: 500 Internal server error\" -- qv worker read "},
      {"limited", [this](const std::string& p) { type(p, "limit"); }, "_limit",
       "stopped at its usage limit: \"You've hit your limit · resets 3pm (Europe/Berlin)\" -- "
       "nothing to read; it takes work again after "},
  };
  std::vector<std::string> panes;
  for (const auto& c : cases) panes.push_back(claude(c.window));
  ASSERT_TRUE(agentIs(lead, "idle")) << agents();
  std::string run;
  for (const auto& p : panes) {
    ASSERT_TRUE(agentIs(p, "idle")) << agents();
    run = adopt(lead, p);
    // Work was given to it, as the verbs mark it.
    setOpt(p, "@qv-sent", std::to_string(nowMs()));
  }
  ASSERT_FALSE(run.empty());

  // The coordinator works while its workers stop.
  type(lead, "work");
  ASSERT_TRUE(agentIs(lead, "working"));
  for (size_t i = 0; i < panes.size(); ++i) cases[i].stop(panes[i]);
  ASSERT_TRUE(eventually([&] { return eventsOf(run, "idle").size() >= 4; }, 60s)) << why(run);
  for (size_t i = 0; i < panes.size(); ++i) {
    std::vector<json> mine;
    for (auto& e : eventsOf(run, "idle"))
      if (e["from"] == panes[i]) mine.push_back(e);
    ASSERT_EQ(mine.size(), 1u) << cases[i].window << why(run);
    const json& e = mine[0];
    EXPECT_EQ(e["stopReason"], cases[i].reason) << e;
    EXPECT_EQ(e["to"], lead);
    EXPECT_EQ(e["fromName"], cases[i].window);
    EXPECT_EQ(e["up"], json::array({lead}));
    // Told once the turn end is 3 s old.
    EXPECT_GE(e.value("ts", int64_t{0}) - e.value("since", int64_t{0}), 3000) << e;
    if (cases[i].reason == "_limit") {
      // The next 15:00 in Berlin.
      auto berlin = qv::orch::Zone::Load("Europe/Berlin");
      ASSERT_TRUE(berlin);
      const int64_t at = e.value("resetsAt", int64_t{0}) / 1000;
      EXPECT_EQ((at + berlin->offset(at)) % 86400, 15 * 3600) << e;
      EXPECT_GT(at * 1000, e.value("since", int64_t{0}));
      EXPECT_LE(at * 1000 - e.value("since", int64_t{0}), 86400000);
    }
  }
  // Nothing is typed into the coordinator while it works.
  EXPECT_FALSE(eventually([&] { return !took("lead", "[qv] worker").empty(); }, 5s))
      << typed("lead")[0];
  EXPECT_TRUE(eventsOf(run, "delivered").empty());

  // Its turn ends: every notice follows, one line each.
  keys(lead, "Escape");
  ASSERT_TRUE(eventually([&] { return took("lead", "[qv] worker").size() >= 4; }, 60s)) << why(run);
  for (size_t i = 0; i < panes.size(); ++i) {
    const std::string head =
        "[qv] worker " + cases[i].window + " (" + panes[i] + ") " + cases[i].line;
    size_t n = 0;
    for (const auto& l : took("lead", "[qv] worker"))
      if (l.starts_with(head)) {
        ++n;
        if (cases[i].reason != "_limit") {
          EXPECT_EQ(l, head + panes[i]);
        }
      }
    EXPECT_EQ(n, 1u) << head << "\n" << why(run);
  }
  EXPECT_TRUE(eventually([&] { return eventsOf(run, "delivered").size() == 4; })) << why(run);
  EXPECT_EQ(took("lead", "[qv] worker").size(), 4u);
}

TEST_F(OrchLoop, MailGoesUpPastDoneParentsAndQuestionsReachTheirPanes) {
  const std::string lead = claude("lead"), mid = claude("mid"), leaf = claude("leaf");
  for (const auto& p : {lead, mid, leaf}) ASSERT_TRUE(agentIs(p, "idle")) << agents();
  const std::string run = adopt(lead, mid);
  ASSERT_EQ(adopt(mid, leaf), run);
  setOpt(mid, "@qv-done", "1");
  base::testing::ScopedEnv home{"QUORVEL_HOME", share.home.path()};

  // A done notice written into the log passes its done parent.
  qv::orch::Event done;
  done.Run = run;
  done.Kind = "done";
  done.From = leaf;
  done.FromName = "leaf";
  done.To = mid;
  done.ToName = "mid";
  done.Up = {mid, lead};
  done.Title = "Fixed the parser";
  ASSERT_TRUE(qv::orch::AppendEvent(done));
  // Questions: one line each, the path of the whole text only for a long one.
  auto shortQ = qv::orch::Ask(run, lead, "", leaf, "leaf", "which branch?");
  auto longQ = qv::orch::Ask(run, lead, "", leaf, "leaf",
                             "Read the parser first.\n" + std::string(400, 'x'));
  ASSERT_TRUE(shortQ && longQ);
  ASSERT_TRUE(eventually([&] { return took("lead", "[qv] worker").size() == 1; }, 60s)) << why(run);
  EXPECT_EQ(took("lead", "[qv] worker")[0],
            "[qv] worker leaf (" + leaf +
                ", under mid) is done: Fixed the parser -- qv worker read " + leaf);
  ASSERT_TRUE(eventually([&] { return took("leaf", "[qv] ").size() == 2; }, 60s)) << why(run);
  std::vector<std::string> asked = took("leaf", "[qv] ");
  std::sort(asked.begin(), asked.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
  EXPECT_EQ(asked[0], "[qv] " + lead + " asks: which branch? -- answer: qv worker reply " +
                          shortQ->ID + " \"<answer>\"");
  // Once typed, the question is no longer in the pane's inbox: the line
  // names the file that keeps the whole of it.
  EXPECT_NE(
      asked[1].find(" (all of it: " + longQ->File + ") -- answer: qv worker reply " + longQ->ID),
      std::string::npos)
      << asked[1];
  EXPECT_EQ(base::read_file(longQ->File).value_or(""),
            "Read the parser first.\n" + std::string(400, 'x'));

  // The answer from the app reaches the asker.
  auto answered = post("/api/orch/reply", {{"id", shortQ->ID}, {"text", "main"}});
  ASSERT_EQ(answered.status, 200) << answered.body;
  ASSERT_TRUE(eventually([&] { return took("lead", "[qv] the app answered").size() == 1; }, 60s))
      << why(run);
  EXPECT_EQ(took("lead", "[qv] the app answered")[0],
            "[qv] the app answered your question: main -- qv worker question --resume " +
                shortQ->ID + " shows all of it");

  // A message that still sits in the input line is submitted again.
  const std::string left = "[qv] please fix the parser";
  share.tmux({"send-keys", "-t", leaf, "-l", left});
  qv::orch::Event send;
  send.Run = run;
  send.Kind = "send";
  send.From = lead;
  send.To = leaf;
  send.Owed = true;
  send.Text = left;
  auto sent = qv::orch::AppendEvent(send);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(eventually([&] { return took("leaf", left).size() == 1; }, 60s)) << why(run);
  EXPECT_TRUE(eventually([&] {
    for (auto& e : eventsOf(run, "delivered"))
      if (e["ref"] == sent->ID) return true;
    return false;
  }));
  EXPECT_TRUE(eventsOf(run, "pointed").empty());

  // A message owed and unread: pointers, at most three, each after the
  // agent took input since the one before.
  send.Text = "[qv] also the lexer";
  auto unread = qv::orch::AppendEvent(send);
  ASSERT_TRUE(unread);
  const std::string pointer = "[qv] 1 message for you -- qv worker inbox";
  ASSERT_TRUE(eventually([&] { return took("leaf", pointer).size() == 1; }, 60s)) << why(run);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(agentIs(leaf, "done"));
    type(leaf, "hello " + std::to_string(i));
    eventually(
        [&] { return took("leaf", pointer).size() >= static_cast<size_t>(std::min(i + 2, 3)); },
        20s);
  }
  EXPECT_EQ(took("leaf", pointer).size(), 3u) << why(run);
  // The event is written once the pointer is typed: a moment later on a busy machine.
  EXPECT_TRUE(eventually([&] { return eventsOf(run, "pointed").size() == 3; }, 10s))
      << eventsOf(run, "pointed").size();
  EXPECT_FALSE(eventually([&] { return took("leaf", pointer).size() > 3; }, 5s));
}

TEST_F(OrchLoop, OnlyTheShareHoldingTheMailLockTypes) {
  // This share takes the lock at its first tick.
  const std::string lockFile = share.home / "orch/mail.lock";
  auto heldElsewhere = [&] {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  };
  ASSERT_TRUE(eventually(heldElsewhere)) << share.log();

  // A second share on the same home, with its own tmux server and panes.
  qv::testing::ShareProcess second{{"--port", "0", "--mux", "tmux"},
                                   {"QUORVEL_HOME=" + share.home.path(),
                                    std::string("QUORVEL_TOKEN=") + qv::testing::kOrchToken}};
  ASSERT_GT(second.port, 0) << second.log();
  second.recordForHooks(qv::testing::kOrchToken);
  const std::string lead = claude("lead2", &second), worker = claude("worker2", &second);
  auto served = [&](const std::string& pane) {
    return eventually([&] {
      json all = qv::testing::jsonOf(
          qv::testing::callShare(second.port, "GET", "/api/agents", "",
                                 {{"x-quorvel-token", qv::testing::kOrchToken}}, 30s));
      json p = qv::testing::servedPane(all, pane, nullptr);
      return p.is_object() && p["state"] == "idle";
    });
  };
  ASSERT_TRUE(served(lead) && served(worker)) << second.log();
  auto adopted = qv::testing::callShare(
      second.port, "POST", "/api/orch/adopt",
      json{{"parent", lead}, {"child", worker}, {"tell", false}, {"noBrief", true}}.dump(),
      {{"x-quorvel-token", qv::testing::kOrchToken}}, 60s);
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  const std::string run = json::parse(adopted.body).value("run", "");

  base::testing::ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  qv::orch::Event done;
  done.Run = run;
  done.Kind = "done";
  done.From = worker;
  done.FromName = "worker2";
  done.To = lead;
  done.Up = {lead};
  ASSERT_TRUE(qv::orch::AppendEvent(done));
  // The holder has no such panes; the second share does not type.
  EXPECT_FALSE(eventually([&] { return !took("lead2", "[qv] worker").empty(); }, 6s));

  // The holder ends; the second share takes the loop over.
  share.stop();
  ASSERT_TRUE(eventually([&] { return took("lead2", "[qv] worker").size() == 1; }, 60s))
      << second.log();
  EXPECT_EQ(took("lead2", "[qv] worker")[0],
            "[qv] worker worker2 (" + worker + ") is done -- qv worker read " + worker);
}

}  // namespace
