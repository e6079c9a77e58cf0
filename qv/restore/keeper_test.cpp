// The keeper against a private tmux: the restore route's answers, a close
// that leaves nothing to capture (and one that leaves sessions), and a
// snapshot left waiting when the settings say the share does not restore by
// itself.
#include "qv/restore/keeper.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/fs.h"
#include "base/proc_stat.h"
#include "base/testing/testing.h"
#include "qv/mux/exec.h"
#include "qv/mux/test_server.h"
#include "qv/restore/testing_tmux.h"

namespace qv::restore {
namespace {

using namespace std::chrono_literals;
using mux::testing::eventually;
using mux::testing::TmuxServer;

class KeeperTmux : public ::testing::Test {
 protected:
  TmuxServer srv;
  base::testing::TempDir home;
  std::vector<std::string> logged;
  Config settings;

  KeeperOptions options() {
    KeeperOptions o;
    o.tmux = std::make_shared<Exec>("tmux", srv.server());
    o.store = Store(home / "snapshots");
    o.home = home.path();
    o.config = [this] { return settings; };
    o.log = [this](const std::string& line) { logged.push_back(line); };
    return o;
  }
  Store store() const { return Store(home / "snapshots"); }
  void session(const std::string& name) {
    ASSERT_TRUE(srv.run({"new-session", "-d", "-s", name, "-c", home.path()}).ok());
  }
  // Kills the server and waits until its process has gone, as a server
  // killed by hand has by the keeper's next pass.
  void killServer() {
    auto pid = srv.run({"display-message", "-p", "#{pid}"});
    ASSERT_TRUE(pid.ok());
    int p = std::atoi(pid.out.c_str());
    srv.run({"kill-server"});
    ASSERT_TRUE(eventually([&] {
      auto st = base::read_proc_stat(p);
      return !st || st->gone();
    }));
  }
};

// A command runner that counts the commands it runs, by their first word.
struct Counting : Tmux {
  explicit Counting(std::shared_ptr<const Tmux> t) : inner(std::move(t)) {}
  base::Result<std::string> Run(const Context& ctx,
                                const std::vector<std::string>& args) const override {
    std::lock_guard lock(mu);
    counts[args.empty() ? "" : args[0]]++;
    return inner->Run(ctx, args);
  }
  int count(const std::string& verb) const {
    std::lock_guard lock(mu);
    return counts.contains(verb) ? counts.at(verb) : 0;
  }
  std::shared_ptr<const Tmux> inner;
  mutable std::mutex mu;
  mutable std::map<std::string, int> counts;
};

// At rest the keeper asks tmux whether its server runs only every
// `reprobeEvery` while the server's process stays the same one; a server
// that is gone is found at the next pass all the same.
TEST_F(KeeperTmux, AtRestTheServerIsAskedOnlyAtTheSafetyPoll) {
  session("work");
  struct Case {
    std::chrono::milliseconds reprobe;
    int probes;  // of five passes at rest
  };
  for (const Case& c : {Case{1h, 0}, Case{0ms, 5}}) {
    auto o = options();
    auto counting = std::make_shared<Counting>(o.tmux);
    o.tmux = counting;
    o.saveEvery = 1h;
    o.reprobeEvery = c.reprobe;
    Keeper k(std::move(o));
    k.Pass(Background());
    ASSERT_TRUE(store().Latest());
    const int before = counting->count("list-sessions");
    for (int i = 0; i < 5; ++i) k.Pass(Background());
    EXPECT_EQ(counting->count("list-sessions") - before, c.probes) << c.reprobe.count();
  }
  auto o = options();
  auto counting = std::make_shared<Counting>(o.tmux);
  o.tmux = counting;
  o.saveEvery = 1h;
  o.reprobeEvery = 1h;
  settings.autoRestore = false;
  Keeper k(std::move(o));
  k.Pass(Background());
  killServer();
  const int before = counting->count("list-sessions");
  k.Pass(Background());
  EXPECT_EQ(counting->count("list-sessions") - before, 1) << "a gone process is asked about";
  k.Pass(Background());
  ASSERT_EQ(logged.size(), 1u) << "found gone at the second pass, as ever";
  EXPECT_NE(logged[0].find("waits to be restored"), std::string::npos) << logged[0];
}

// Told of changes, the keeper captures the server again only when the count
// moved since its last save, or at the safety save; what it saves then is
// the server as it is.
TEST_F(KeeperTmux, ASaveIsMadeOnlyAfterAChangeOrAtTheSafetySave) {
  session("work");
  struct Case {
    std::chrono::milliseconds safety;
    int still, moved;  // captures in three passes without a change, and in two after one
  };
  for (const Case& c : {Case{1h, 0, 1}, Case{0ms, 3, 2}}) {
    std::atomic<uint64_t> changes = 0;
    auto o = options();
    auto counting = std::make_shared<Counting>(o.tmux);
    o.tmux = counting;
    o.saveEvery = 0ms;
    o.safetyEvery = c.safety;
    o.changes = [&changes] { return changes.load(); };
    Keeper k(std::move(o));
    k.Pass(Background());
    ASSERT_TRUE(store().Latest());
    int before = counting->count("list-panes");
    for (int i = 0; i < 3; ++i) k.Pass(Background());
    EXPECT_EQ(counting->count("list-panes") - before, c.still) << c.safety.count();
    ASSERT_TRUE(srv.run({"new-window", "-d", "-t", "work:", "-n", "later"}).ok());
    ++changes;
    before = counting->count("list-panes");
    for (int i = 0; i < 2; ++i) k.Pass(Background());
    EXPECT_EQ(counting->count("list-panes") - before, c.moved) << c.safety.count();
    auto latest = store().Latest();
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->sessions.size(), 1u);
    EXPECT_EQ(latest->sessions[0].windows.size(), 2u) << "the change is in the snapshot";
    ASSERT_TRUE(srv.run({"kill-window", "-t", "work:later"}).ok());
  }
}

// With the panes' print counts, a history save captures again only the
// panes that printed since their capture, until the safety save captures
// them all; every pane keeps its history file in the snapshot.
TEST_F(KeeperTmux, OnlyPanesThatPrintedHaveTheirHistoryCapturedAgain) {
  session("work");
  ASSERT_TRUE(srv.run({"split-window", "-d", "-t", "work:"}).ok());
  // Both shells up and drawn before the first save: a shell that starts
  // later changes what the panes run, which gives the snapshot a new id and
  // so captures every pane again.
  ASSERT_TRUE(eventually([&] {
    std::string listed =
        srv.out({"list-panes", "-t", "work:", "-F", "#{pane_current_command} #{pane_id}"});
    int ready = 0;
    for (const auto& line : mux::lines(listed)) {
      auto space = line.find(' ');
      if (space == std::string::npos || line.substr(0, space) != "sh") return false;
      if (srv.out({"capture-pane", "-p", "-t", line.substr(space + 1)}).empty()) return false;
      ++ready;
    }
    return ready == 2;
  }));
  settings.scrollbackLines = 50;
  struct Case {
    std::chrono::milliseconds safety;
    int captured;  // panes captured again after one of the two printed
  };
  for (const Case& c : {Case{1h, 1}, Case{0ms, 2}}) {
    std::map<std::string, uint64_t> printed;
    uint64_t changes = 0;
    int64_t clock = base::now_ms();
    auto o = options();
    auto counting = std::make_shared<Counting>(o.tmux);
    o.tmux = counting;
    o.now = [&clock] { return clock; };
    o.saveEvery = 0ms;
    o.safetyEvery = c.safety;
    o.changes = [&changes] { return changes; };
    o.printed = [&printed](const std::string& pane) { return printed[pane]; };
    Keeper k(std::move(o));
    k.Pass(Background());
    EXPECT_EQ(counting->count("capture-pane"), 2);
    auto first = store().Latest();
    ASSERT_TRUE(first);
    const auto& panes = first->sessions.at(0).windows.at(0).panes;
    ASSERT_EQ(panes.size(), 2u);
    // The first pane prints; a minute later a change makes a save due.
    ASSERT_TRUE(srv.run({"send-keys", "-t", panes[0].id, "echo printed-here", "Enter"}).ok());
    ASSERT_TRUE(eventually([&] {
      return srv.out({"capture-pane", "-p", "-t", panes[0].id}).find("printed-here\n") !=
             std::string::npos;
    }));
    ++printed[panes[0].id];
    ++changes;
    clock += 61000;
    k.Pass(Background());
    EXPECT_EQ(counting->count("capture-pane") - 2, c.captured) << c.safety.count();
    auto latest = store().Latest();
    ASSERT_TRUE(latest);
    for (const auto& p : latest->sessions.at(0).windows.at(0).panes)
      EXPECT_FALSE(p.scrollback.empty()) << p.id;
    auto text = base::read_file(latest->sessions.at(0).windows.at(0).panes.at(0).scrollback);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("printed-here"), std::string::npos) << "the pane that printed";
  }
}

TEST_F(KeeperTmux, TheRoutesAnswers) {
  Keeper k(options());
  struct Case {
    base::wire::RestoreRequest asked;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.action = "undo"}, 400, "action must be restore or decline"},
      {{}, 400, "action must be restore or decline"},
      {{.action = "decline"}, 409, "no snapshot is waiting to be restored"},
      {{.action = "restore"}, 409, "no snapshot is waiting to be restored"},
      {{.action = "restore", .id = "a/b"}, 404, "no snapshot \"a/b\""},
      {{.action = "decline", .id = "123"}, 404, "no snapshot \"123\""},
  };
  for (const auto& c : cases) {
    auto [status, answer] = k.Act(Background(), c.asked);
    EXPECT_EQ(status, c.status) << c.asked.action << " " << c.asked.id;
    EXPECT_EQ(answer.value("error", ""), c.error) << c.asked.action << " " << c.asked.id;
  }
  auto [status, answer] = k.State(Background());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer.dump(), R"({"restoring":false,"pending":null})");
}

// The bodies the route reads: an object whose id is a text or null; an
// action of another type is read as none.
TEST(KeeperReads, AnObjectWhoseIdIsAText) {
  struct Case {
    std::string body;
    bool reads;
  };
  const Case cases[] = {
      {R"({"action":"restore"})", true},
      {R"({"action":"restore","id":"x"})", true},
      {R"({"action":"restore","id":null})", true},
      {R"({"action":7})", true},
      {R"({"action":"restore","id":7})", false},
      {"not json", false},
      {R"(["restore"])", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Keeper::Reads(nlohmann::json::parse(c.body, nullptr, false)), c.reads) << c.body;
}

TEST_F(KeeperTmux, ACloseThatLeavesNothingMarksTheSnapshotClosed) {
  session("work");
  Keeper k(options());
  k.Pass(Background());
  auto latest = store().Latest();
  ASSERT_TRUE(latest);
  killServer();
  k.Closed();
  k.Pass(Background());
  auto m = store().GetMarker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, latest->id);
  EXPECT_TRUE(m->closed);
  EXPECT_TRUE(m->shown);
  EXPECT_EQ(m->stoppedAt, latest->taken);
  // Never offered, never restored by itself.
  for (int i = 0; i < 2; ++i) k.Pass(Background());
  EXPECT_FALSE(srv.run({"has-session", "-t", "=work"}).ok());
  EXPECT_FALSE(
      FindPending(Background(), Exec("tmux", srv.server()), store(), base::now_ms()).snapshot);
}

// A close is looked at when the share is told of it: a server killed after
// a close that left sessions was not ended by the close, and its snapshot
// waits as after any other stop.
TEST_F(KeeperTmux, ACloseThatLeavesSessionsIsNotTakenForALaterKill) {
  settings.autoRestore = false;
  session("work");
  Keeper k(options());
  k.Pass(Background());
  auto latest = store().Latest();
  ASSERT_TRUE(latest);
  k.Closed();
  killServer();
  for (int i = 0; i < 2; ++i) k.Pass(Background());
  EXPECT_FALSE(store().GetMarker());
  auto pending = FindPending(Background(), Exec("tmux", srv.server()), store(), base::now_ms());
  ASSERT_TRUE(pending.snapshot);
  EXPECT_EQ(pending.snapshot->id, latest->id);
}

// While tmux cannot say whether its server runs, nobody is told that
// nothing waits.
TEST_F(KeeperTmux, AQuestionTmuxCannotAnswerIsAnError) {
  session("work");
  Keeper(options()).Pass(Background());
  ASSERT_TRUE(store().Latest());
  auto slow = std::make_shared<testing::FakeTmux>();
  slow->fails({"list-sessions"}, "list-sessions -F: deadline exceeded", base::ErrorKind::TimedOut);
  auto o = options();
  o.tmux = slow;
  Keeper k(std::move(o));
  auto [status, answer] = k.State(Background());
  EXPECT_EQ(status, 503);
  EXPECT_EQ(answer.value("error", ""), "could not tell whether tmux is running");
}

TEST_F(KeeperTmux, WithoutAutoTheSnapshotWaitsAndNothingIsSaved) {
  settings.autoRestore = false;
  session("work");
  Keeper k(options());
  k.Pass(Background());
  auto first = store().Latest();
  ASSERT_TRUE(first);
  killServer();
  // The first pass that finds the server gone waits for a close to be told.
  k.Pass(Background());
  EXPECT_TRUE(logged.empty());
  k.Pass(Background());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "  tmux stopped; snapshot " + first->id +
                           " waits to be restored (qv restore, or qv restore --decline)");
  EXPECT_FALSE(srv.run({"has-session", "-t", "=work"}).ok());
  // A new server is not saved over the waiting snapshot.
  session("other");
  k.Nudge();
  k.Pass(Background());
  EXPECT_EQ(store().List().size(), 1u);
  EXPECT_EQ(logged.size(), 1u);  // said once

  // Asked, it restores into the running server.
  auto [status, answer] = k.Act(Background(), {.action = "restore"});
  EXPECT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["restored"], ojson({"work"}));
  EXPECT_TRUE(srv.run({"has-session", "-t", "=work"}).ok());
  auto m = store().GetMarker();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->autoRestore);
  EXPECT_TRUE(m->shown);
  // The restored server is saved again at the next pass.
  k.Pass(Background());
  EXPECT_TRUE(eventually([&] { return store().List().size() == 2; }));
}

// After a restore the agents it resumed keep their conversations in the
// snapshots: a resume line typed but not run keeps its agent while it waits
// at the prompt (and not once the user cleared it), and each conversation
// the watcher learns is saved at the next pass, not at the next periodic save.
TEST_F(KeeperTmux, ARestoredAgentKeepsItsConversationInTheSnapshots) {
  session("work");
  std::mutex mu;
  std::map<std::string, Agent> watched;
  auto o = options();
  o.saveEvery = 1h;
  o.agents = [&] {
    std::lock_guard lock(mu);
    return watched;
  };
  auto pane = [&] {
    std::string id = srv.run({"list-panes", "-a", "-F", "#{pane_id}"}).out;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  };
  {
    std::lock_guard lock(mu);
    watched[pane()] = Agent{"claude", "conv-1"};
  }
  Keeper k(std::move(o));
  k.Pass(Background());
  auto first = store().Latest();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->sessions[0].windows[0].panes[0].agent);
  {
    std::lock_guard lock(mu);
    watched.clear();
  }
  killServer();
  k.Pass(Background());
  k.Pass(Background());
  ASSERT_TRUE(srv.run({"has-session", "-t", "=work"}).ok());
  const std::string now = pane();
  ASSERT_TRUE(eventually([&] {
    return srv.run({"capture-pane", "-p", "-t", now}).out.find("claude --resume conv-1") !=
           std::string::npos;
  }));
  auto agentOf = [&](const Snapshot& s) -> std::optional<Agent> {
    for (const auto& x : s.sessions)
      for (const auto& w : x.windows)
        for (const auto& p : w.panes)
          if (p.id == now) return p.agent;
    return std::nullopt;
  };
  // Its line waits at the prompt: the snapshot keeps the agent.
  k.Pass(Background());
  auto latest = store().Latest();
  ASSERT_TRUE(latest);
  EXPECT_NE(latest->id, first->id);
  EXPECT_EQ(agentOf(*latest), (Agent{"claude", "conv-1"}));
  // Another keeper of the server (the share's, after the restore at its
  // start) handed what this one resumed keeps it too.
  {
    Keeper other(options());
    other.Carry(k.Resuming());
    ASSERT_TRUE(other.Save(Background()));
    EXPECT_EQ(agentOf(store().Latest().value()), (Agent{"claude", "conv-1"}));
  }
  // The user clears the line: the pane is a shell again.
  ASSERT_TRUE(srv.run({"send-keys", "-t", now, "C-c"}).ok());
  ASSERT_TRUE(eventually([&] {
    std::string text = srv.run({"capture-pane", "-p", "-t", now}).out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.substr(text.rfind('\n') + 1).find("conv-1") == std::string::npos;
  }));
  k.Nudge();
  k.Pass(Background());
  EXPECT_EQ(agentOf(store().Latest().value()), std::nullopt);
  // The watcher learns a conversation: saved at the next pass.
  {
    std::lock_guard lock(mu);
    watched[now] = Agent{"claude", "conv-2"};
  }
  k.Pass(Background());
  EXPECT_EQ(agentOf(store().Latest().value()), (Agent{"claude", "conv-2"}));
}

}  // namespace
}  // namespace qv::restore
