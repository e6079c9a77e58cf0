#include "qv/agent/ending.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(20ms);
  return cond();
}

// An ending over real children (a stand-in ttyd and tunnel child, both
// `sleep`) and recorders for every other part, in the order they act.
class EndingTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  std::mutex mu;
  std::vector<std::string> events;
  std::shared_ptr<tunnel::TunnelKeeper> keeper = std::make_shared<tunnel::TunnelKeeper>();
  std::shared_ptr<tunnel::TunnelProc> tunnelChild;
  std::shared_ptr<Ending> ending;
  int ttydPid = 0;

  void note(const std::string& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu);
    return events;
  }

  void SetUp() override {
    std::string record = dir / "agents/7681.json";
    ASSERT_TRUE(base::make_dirs(dir / "agents", 0700));
    ASSERT_TRUE(base::write_file(record, "{}", 0600));
    auto t = tunnel::startTunnel("sleep", {"60"}, dir / "agents/7681.tunnel.log", nullptr, nullptr);
    ASSERT_TRUE(t);
    tunnelChild = t->proc;
    tunnelChild->setURL("https://kept.trycloudflare.com");
    keeper->set(tunnelChild);
    auto ttyd = base::spawn({.argv = {"sleep", "60"}});
    ASSERT_TRUE(ttyd);
    ttydPid = ttyd->pid;
    proc::Contain(ttydPid);

    EndingParts p;
    p.flushWatcher = [this] { note("flush"); };
    p.closeSockets = [this](uint16_t code, const std::string& reason) {
      note("close " + std::to_string(code) + " " + reason);
    };
    p.drainSockets = [this](std::chrono::milliseconds limit) {
      note("drain " + std::to_string(limit.count()));
    };
    p.keeper = keeper;
    // The goodbye runs beside the server's shutdown: it notes itself once
    // the server has been asked to stop.
    p.leaveAs = [this, record](const std::string& reason, const std::string& detail,
                               std::chrono::milliseconds b) {
      eventually([&] {
        auto e = got();
        return std::any_of(e.begin(), e.end(), [](auto& s) { return s.starts_with("server"); });
      });
      note("goodbye " + reason + " / " + detail + " " + std::to_string(b.count()) +
           (base::exists(record) ? " (record still there)" : ""));
    };
    p.stopReason = [] { return std::pair<std::string, std::string>{"stop", "stopped"}; };
    p.signOut = [this] { note("sign out"); };
    p.shutdownServer = [this](std::chrono::milliseconds limit) {
      note("server " + std::to_string(limit.count()) + (keeper->ended() ? " (keeper ended)" : ""));
    };
    p.recordPath = record;
    p.handover.session = "work";
    p.handover.mux = "tmux";
    p.exit = [this](int status) {
      tunnelChild->done->wait_for(2s);  // a stopped child is reaped on its own thread
      note("exit " + std::to_string(status) +
           (tunnelChild->alive() ? " (tunnel running)" : " (tunnel gone)"));
    };
    ending = std::make_shared<Ending>(std::move(p));
    ending->setTtyd(
        std::make_shared<TtydChild>(ttydPid, [weak = std::weak_ptr<Ending>(ending)](int code) {
          if (auto e = weak.lock()) e->trigger(Ending::Cause::ttyd, code);
        }));
  }

  void TearDown() override {
    tunnelChild->stop();
    proc::EndContained(500);
  }
};

TEST_F(EndingTest, AnInterruptRunsTheShutdownPathInOrder) {
  std::thread waiter([&] { ending->waitAndEnd(); });
  ending->trigger(Ending::Cause::interrupt);
  waiter.join();
  // The terminal sockets are told the share stopped before the server goes.
  EXPECT_EQ(got(),
            (std::vector<std::string>{"flush", "close 4005 stopped", "server 2000 (keeper ended)",
                                      "goodbye stop / stopped 2000", "exit 0 (tunnel gone)"}));
  EXPECT_FALSE(base::exists(dir / "agents/7681.json"));
  EXPECT_FALSE(base::exists(dir / "agents/7681.tunnel.log")) << "the stopped tunnel's log goes";
  EXPECT_TRUE(eventually([&] { return proc::Probe(ttydPid) == proc::State::Gone; }))
      << "ttyd terminated";
  EXPECT_TRUE(keeper->ended());
  // A later end condition changes nothing.
  ending->trigger(Ending::Cause::ttyd, 3);
  EXPECT_EQ(got().size(), 5u);
}

TEST_F(EndingTest, TheTerminalServersExitIsPrintedAndSaysGoodbyeAsSuch) {
  ::testing::internal::CaptureStderr();
  std::thread waiter([&] { ending->waitAndEnd(); });
  ASSERT_TRUE(proc::Kill(ttydPid));
  waiter.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ttyd exited (-1)\n") << "killed: no readable code";
  // The sockets end with their own close before the server stops.
  EXPECT_EQ(got(),
            (std::vector<std::string>{"flush", "drain 1000", "server 2000 (keeper ended)",
                                      "goodbye stop / ttyd exited 2000", "exit 0 (tunnel gone)"}));
}

TEST_F(EndingTest, ARevocationSignsOutClosesSocketsAndEnds) {
  ::testing::internal::CaptureStderr();
  std::thread waiter([&] { ending->waitAndEnd(); });
  ending->onRevoked();
  waiter.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "this machine was taken off the account — signing out and ending the share\n");
  EXPECT_EQ(got(), (std::vector<std::string>{
                       "sign out", "close 4003 signed out", "flush", "server 2000 (keeper ended)",
                       "goodbye stop / stopped 2000", "exit 0 (tunnel gone)"}));
}

TEST_F(EndingTest, AHandoverLeavesTheTunnelRunningAndTakesTheGuard) {
  auto [info, handOver] = ending->handoverInfo();
  EXPECT_TRUE(keeper->ended()) << "no more restarts once the record is out";
  auto j = to_json(info);
  EXPECT_EQ(j["pid"], ::getpid());
  EXPECT_EQ(j["tunnelPid"], tunnelChild->pid);
  EXPECT_EQ(j["url"], "https://kept.trycloudflare.com");
  EXPECT_EQ(j["session"], "work");
  EXPECT_EQ(j["mux"], "tmux");
  EXPECT_FALSE(j.contains("command"));
  EXPECT_FALSE(j.contains("tunnelJob"));
  // The successor is given the tunnel's group.
  EXPECT_EQ(proc::ShareTunnelJob(12345), tunnelChild->pid);

  ::testing::internal::CaptureStderr();
  std::thread waiter([&] { ending->waitAndEnd(); });
  handOver();
  // ttyd's exit, caused by the handover, prints nothing; the waiter finds
  // the guard taken and runs no second ending.
  waiter.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "  handing over to a newer agent\n");
  EXPECT_EQ(got(), (std::vector<std::string>{
                       "flush", "close 1012 restarting", "server 1000 (keeper ended)",
                       "goodbye upgrade / qv upgrade 1000", "exit 0 (tunnel running)"}));
  EXPECT_TRUE(tunnelChild->alive()) << "the tunnel child is the successor's";
  EXPECT_TRUE(base::exists(dir / "agents/7681.tunnel.log"));
  EXPECT_FALSE(base::exists(dir / "agents/7681.json"));
  EXPECT_TRUE(eventually([&] { return proc::Probe(ttydPid) == proc::State::Gone; }));
}

TEST_F(EndingTest, WithoutATunnelThereIsNoGoodbyeAndNoKeeper) {
  EndingParts p;
  p.recordPath = dir / "agents/7681.json";
  p.shutdownServer = [this](std::chrono::milliseconds limit) {
    note("server " + std::to_string(limit.count()));
  };
  p.exit = [this](int status) { note("exit " + std::to_string(status)); };
  Ending plain(std::move(p));
  auto [info, _] = plain.handoverInfo();
  EXPECT_EQ(info.tunnelPid, 0);
  plain.trigger(Ending::Cause::interrupt);
  plain.waitAndEnd();
  EXPECT_EQ(got(), (std::vector<std::string>{"server 2000", "exit 0"}));
  EXPECT_FALSE(base::exists(dir / "agents/7681.json"));
}

// The waiter is the record's own: the exit is reported once, and a record
// let go of stops its waiter, which then neither reaps nor reports.
TEST(TtydChild, ReportsTheExitOnceAndEndsWithItsRecord) {
  struct Case {
    std::string name;
    bool letGoFirst;
  } cases[] = {{"watched to the end", false}, {"let go of first", true}};
  for (const auto& c : cases) {
    auto sleeper = base::spawn({.argv = {"sleep", "60"}});
    ASSERT_TRUE(sleeper);
    std::atomic<int> calls{0}, code{0};
    auto t = std::make_unique<TtydChild>(sleeper->pid, [&](int got) {
      code = got;
      ++calls;
    });
    EXPECT_FALSE(t->done()) << c.name;
    if (c.letGoFirst) t.reset();
    ::kill(sleeper->pid, SIGKILL);
    if (c.letGoFirst) {
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(calls.load(), 0) << c.name;
      EXPECT_EQ(base::wait_child(sleeper->pid), 128 + SIGKILL)
          << c.name << ": reaped by a waiter let go of";
      continue;
    }
    EXPECT_TRUE(t->waitDone(10s)) << c.name;
    EXPECT_TRUE(eventually([&] { return calls == 1; })) << c.name;
    EXPECT_EQ(code.load(), -1) << c.name;
    t->kill();  // reaped: nothing is signalled
    t.reset();
    EXPECT_EQ(calls.load(), 1) << c.name;
  }
}

}  // namespace
}  // namespace qv::agent
