#include "qv/mux/control_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qv::mux {
namespace {

using namespace std::chrono_literals;

TEST(ControlGate, KnowsWhichCommandsMakeTmuxWriteNotices) {
  struct Case {
    std::vector<std::string> args;
    bool notifies;
  };
  const Case cases[] = {
      {{"new-session", "-d", "-s", "a"}, true},
      {{"kill-session", "-t", "=a"}, true},
      {{"rename-session", "-t", "=a", "b"}, true},
      {{"new-window", "-t", "=a:"}, true},
      {{"kill-window", "-t", "@1"}, true},
      {{"rename-window", "-t", "=a:", "--", "w"}, true},
      {{"split-window", "-t", "=a:"}, true},
      {{"kill-pane", "-t", "%1"}, true},
      {{"select-window", "-t", "=a:1"}, true},
      {{"select-pane", "-t", "%1"}, true},
      {{"copy-mode", "-t", "%1"}, true},
      {{"send-keys", "-t", "%1", "-X", "cancel"}, true},
      {{"detach-client", "-s", "=a"}, true},
      {{"switch-client", "-t", "=a"}, true},
      {{"kill-server"}, true},
      {{"list-sessions", "-F", "#{session_name}"}, false},
      {{"list-panes", "-a"}, false},
      {{"capture-pane", "-p", "-t", "%1"}, false},
      {{"display-message", "-p", "#{pid}"}, false},
      {{"has-session", "-t", "=a"}, false},
      {{"set-option", "-g", "window-size", "latest"}, false},
      {{"load-buffer", "-b", "b", "-"}, false},
      {{}, false},
      // A name is a command only where a command begins.
      {{"display-message", "-p", "kill-session"}, false},
      {{"set-option", "-t", "=a", "status", "off", ";", "kill-session", "-t", "=a"}, true},
      {{"set-option", "-t", "=a", "status", "off;", "kill-session"}, true},
      {{"display-message", "-p", "a\\;", "kill-session"}, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(ControlGate::Notifies(c.args), c.notifies) << line;
    ControlGate gate;
    EXPECT_EQ(static_cast<bool>(gate.For(c.args)), c.notifies) << line;
  }
}

// Runs `f` on a thread of its own; `done` tells whether it returned.
struct Waiter {
  template <class F>
  explicit Waiter(F f)
      : t([this, f] {
          f();
          done = true;
        }) {}
  bool finishedWithin(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return done;
  }
  std::atomic<bool> done{false};
  std::jthread t;
};

// Whether a start comes to wait at the gate within 5 s.
bool startWaits(ControlGate& gate) {
  auto end = std::chrono::steady_clock::now() + 5s;
  while (gate.StartsWaiting() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  return gate.StartsWaiting() > 0;
}

TEST(ControlGate, ChangesRunTogetherAndAStartRunsAlone) {
  ControlGate gate;
  auto one = gate.Change();
  auto two = gate.Change();
  ASSERT_TRUE(one && two);

  // A start waits for both changes.
  ControlGate::Pass start;
  Waiter starter([&] { start = gate.Start(); });
  ASSERT_TRUE(startWaits(gate));
  EXPECT_FALSE(starter.finishedWithin(100ms));
  // A change asked for while the start waits goes after it.
  std::atomic<bool> startHeldWhenChanged{false};
  Waiter changer([&] {
    auto p = gate.Change();
    startHeldWhenChanged = !starter.done;
  });
  EXPECT_FALSE(changer.finishedWithin(100ms));
  one.Release();
  EXPECT_FALSE(starter.finishedWithin(100ms)) << "one change still runs";
  two.Release();
  ASSERT_TRUE(starter.finishedWithin(5s));
  EXPECT_TRUE(start);
  EXPECT_FALSE(changer.finishedWithin(100ms)) << "the start still runs";
  // A second start waits for the first as well.
  Waiter second([&] { auto p = gate.Start(); });
  ASSERT_TRUE(startWaits(gate));
  EXPECT_FALSE(second.finishedWithin(100ms));
  start.Release();
  EXPECT_TRUE(changer.finishedWithin(5s));
  EXPECT_TRUE(second.finishedWithin(5s));
  EXPECT_FALSE(startHeldWhenChanged);
}

TEST(ControlGate, AStartGivenUpLetsTheChangesBehindItGo) {
  ControlGate gate;
  auto change = gate.Change();
  std::stop_source stop;
  ControlGate::Pass start;
  Waiter starter([&] { start = gate.Start(stop.get_token()); });
  ASSERT_TRUE(startWaits(gate));
  Waiter changer([&] { auto p = gate.Change(); });
  EXPECT_FALSE(changer.finishedWithin(100ms)) << "held back by the waiting start";
  stop.request_stop();
  EXPECT_TRUE(starter.finishedWithin(5s));
  EXPECT_FALSE(start);
  EXPECT_TRUE(changer.finishedWithin(5s));
}

TEST(ControlGate, APassMovesAndIsGivenBackOnce) {
  ControlGate gate;
  ControlGate::Pass kept;
  {
    auto p = gate.Start();
    kept = std::move(p);
    EXPECT_FALSE(p);
  }
  EXPECT_TRUE(kept);
  Waiter changer([&] { auto p = gate.Change(); });
  EXPECT_FALSE(changer.finishedWithin(100ms)) << "the moved pass still holds the gate";
  kept.Release();
  kept.Release();
  EXPECT_TRUE(changer.finishedWithin(5s));
  // Given back once: a start is free again, and then changes wait for it.
  auto start = gate.Start();
  Waiter after([&] { auto p = gate.Change(); });
  EXPECT_FALSE(after.finishedWithin(100ms));
  start = ControlGate::Pass();
  EXPECT_TRUE(after.finishedWithin(5s));
}

}  // namespace
}  // namespace qv::mux
