/*
 * Checks the keep-awake control with a real Keeper whose hold function is a fake that counts, so a
 * test can read how many holds are out at any moment. Tests save a mode in a temporary home, set
 * the pane states and then let the constructor, Apply, Watch or the HTTP route act on them. The
 * fakes are shared with other threads in some tests, hence the atomics and the lock. They are
 * declared before the control because its functions point into them.
 */
#include "qv/awake/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/awake/modes.h"

namespace qv::awake {
namespace {

using base::testing::TempDir;
using json = nlohmann::json;

// Each successful call raises live and the Release it returns lowers it again, so live is the
// number of holds not yet given back. The trial that Keeper::Possible makes goes through here too.
struct FakeHold {
  std::atomic<int> live{0}, taken{0};
  std::atomic<bool> refuse{false};
  Hold fn() {
    return [this]() -> base::Result<Release> {
      if (refuse) return base::fail("no bus");
      ++taken;
      ++live;
      return Release([this] { --live; });
    };
  }
};

// Pane states that a test can replace while the control reads them from another thread; the reader
// gets a copy made under the lock.
struct Panes {
  std::mutex mu;
  std::map<std::string, PaneState> states;
  States fn() {
    return [this] {
      std::lock_guard l(mu);
      return states;
    };
  }
  void set(std::map<std::string, PaneState> s) {
    std::lock_guard l(mu);
    states = std::move(s);
  }
};

TEST(AwakeControl, ModeAndPaneStatesDecideTheHold) {
  const PaneState working{"claude", "working"}, waiting{"claude", "waiting"},
      done{"claude", "done"}, unknown{"", "working"};
  struct Case {
    const char* mode;
    std::map<std::string, PaneState> panes;
    bool hold;
  } cases[] = {
      {"off", {{"%1", working}}, false},
      {"working", {{"%1", working}}, true},
      {"working", {{"%1", waiting}}, false},
      {"working", {{"%1", waiting}, {"%2", working}}, true},
      {"working", {{"%1", done}}, false},
      {"working", {{"%1", unknown}}, false},
      {"agents", {{"%1", waiting}}, true},
      {"agents", {{"%1", working}}, true},
      {"agents", {{"%1", done}, {"%2", unknown}}, false},
      {"agents", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wanted(c.mode, c.panes), c.hold) << c.mode;
    TempDir home;
    // Saved before the control exists, because the constructor loads the mode from this folder.
    ASSERT_TRUE(Save(home.path(), c.mode));
    FakeHold h;
    Panes p;
    p.set(c.panes);
    // The saved mode is applied as the control is made.
    AwakeControl control(home.path(), p.fn(), std::make_shared<Keeper>(h.fn(), nullptr));
    EXPECT_EQ(control.Mode(), c.mode);
    EXPECT_EQ(h.live, c.hold ? 1 : 0) << c.mode;
    // With no panes left no mode wants the hold, so every case has to end with nothing held.
    p.set({});
    control.Apply();
    EXPECT_EQ(h.live, 0) << c.mode;
  }
}

TEST(AwakeControl, WatchAppliesEachChangeAndReleasesAtTheEnd) {
  TempDir home;
  ASSERT_TRUE(Save(home.path(), "agents"));
  FakeHold h;
  Panes p;
  auto control = std::make_shared<AwakeControl>(home.path(), p.fn(),
                                                std::make_shared<Keeper>(h.fn(), nullptr));
  auto q = std::make_shared<stream::Queue>();
  std::stop_source stop;
  std::jthread watch([&] { control->Watch(stop.get_token(), q); });
  // Watch works on its own thread, so the count is polled: 200 rounds of 10 ms, about two seconds
  // at most.
  auto waitFor = [&](int live) {
    for (int i = 0; i < 200 && h.live != live; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return h.live == live;
  };
  // The states are set before the push: Watch reads them when the event wakes it and takes nothing
  // from the event itself.
  p.set({{"%1", {"claude", "waiting"}}});
  q->push({"pane", 1, {}});
  EXPECT_TRUE(waitFor(1));
  p.set({{"%1", {"claude", "done"}}});
  q->push({"pane", 2, {}});
  EXPECT_TRUE(waitFor(0));
  p.set({{"%1", {"claude", "working"}}});
  q->push({"pane", 3, {}});
  // A hold must be live before the stop, otherwise the zero after the join would prove nothing.
  EXPECT_TRUE(waitFor(1));
  stop.request_stop();
  watch.join();
  EXPECT_EQ(h.live, 0);
  // Ended: nothing takes the hold again.
  ASSERT_TRUE(control->SetMode("working"));
  EXPECT_EQ(h.live, 0);
}

TEST(AwakeControl, AQueueThatClosesByItselfLetsTheCallerSubscribeAgain) {
  TempDir home;
  ASSERT_TRUE(Save(home.path(), "working"));
  FakeHold h;
  Panes p;
  p.set({{"%1", {"claude", "working"}}});
  AwakeControl control(home.path(), p.fn(), std::make_shared<Keeper>(h.fn(), nullptr));
  ASSERT_EQ(h.live, 1);
  auto q = std::make_shared<stream::Queue>();
  q->close();
  std::stop_source stop;
  // Runs on the test's own thread: the closed queue makes Watch return although no stop was asked.
  // The hold stays, since the caller is expected to subscribe again.
  control.Watch(stop.get_token(), q);
  EXPECT_EQ(h.live, 1);  // still following
}

TEST(AwakeControl, SetModeAfterADecisionOnTheOldModeNeverKeepsTheHold) {
  // Watcher changes and mode changes race; whatever the order, once "off" is
  // set and its Apply has returned, nothing holds.
  TempDir home;
  FakeHold h;
  Panes p;
  p.set({{"%1", {"claude", "working"}}});
  AwakeControl control(home.path(), p.fn(), std::make_shared<Keeper>(h.fn(), nullptr));
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(control.SetMode("working"));
    std::atomic<bool> go{true};
    // Applies without pause while the mode changes, so some decisions fall just before, and some
    // just after, the switch to "off".
    std::jthread applier([&] {
      while (go) control.Apply();
    });
    ASSERT_TRUE(control.SetMode("off"));
    go = false;
    applier.join();
    // Read after the join, so that the last Apply, which may have come after SetMode returned, is
    // covered as well.
    EXPECT_EQ(h.live, 0) << round;
  }
}

// The stamp moves exactly when the info changes, whatever changed it: the
// mode, the hold taken or let go, the keeper's answer whether a hold is
// possible.
TEST(AwakeControl, TheStampMovesWithEveryChangeOfItsInfo) {
  TempDir home;
  FakeHold h;
  h.refuse = true;
  Panes p;
  // The empty log function keeps the refused hold's message off stderr.
  AwakeControl control(home.path(), p.fn(), std::make_shared<Keeper>(h.fn(), [](auto&) {}));
  struct Step {
    const char* name;
    std::function<void()> act;
    bool changes;
  } steps[] = {
      {"nothing", [] {}, false},
      {"another mode", [&] { ASSERT_TRUE(control.SetMode("working")); }, true},
      {"the same mode again", [&] { ASSERT_TRUE(control.SetMode("working")); }, false},
      {"a hold refused",
       [&] {
         // The trial made by the earlier Info or Stamp has already found that no hold is possible.
         // The refusal confirms it, so neither the answer nor the stamp moves.
         p.set({{"%1", {"claude", "working"}}});
         control.Apply();
       },
       false},
      {"a hold taken, and with it possible",
       [&] {
         // Want tries the hold itself whatever the last trial said. Success moves the stamp twice,
         // once for "possible" and once for the hold; the test asks only that it differs.
         h.refuse = false;
         control.Apply();
       },
       true},
      {"applied again", [&] { control.Apply(); }, false},
      {"the hold let go",
       [&] {
         // A hold stays possible after the release, so "holding" is the one field that changes.
         p.set({});
         control.Apply();
       },
       true},
      {"mode off", [&] { ASSERT_TRUE(control.SetMode("off")); }, true},
  };
  for (auto& s : steps) {
    // Info comes before the stamp so that the first trial, which itself moves the stamp, is over
    // when the value is noted.
    auto before = control.Info();
    uint64_t stamp = control.Stamp();
    s.act();
    uint64_t now = control.Stamp();
    auto after = control.Info();
    EXPECT_EQ(after != before, s.changes) << s.name << ": " << after.dump();
    EXPECT_EQ(now != stamp, s.changes) << s.name;
    // Asking must not move the stamp, or a caller that compares stamps would fetch Info again
    // without end.
    EXPECT_EQ(control.Stamp(), now) << s.name << ": asked again";
  }
}

struct Answer {
  int status;
  json body;
  std::string cache;
};

// Sends one request straight to the route, without a server, and expects the route to claim it.
Answer serve(AwakeControl& c, const std::string& method, const std::string& body = "") {
  api::Request r;
  r.method = method;
  r.path = "/api/awake";
  r.body = body;
  api::BufferedWriter w;
  EXPECT_TRUE(c.ServeHTTP(w, r));
  // With exceptions turned off, a body that is not JSON gives a discarded value, which then fails
  // the comparison in the test.
  return {w.status(), json::parse(w.body(), nullptr, false), w.headers().get("cache-control")};
}

TEST(AwakeControl, TheRoute) {
  TempDir home;
  FakeHold h;
  Panes p;
  p.set({{"%1", {"claude", "working"}}});
  AwakeControl control(home.path(), p.fn(), std::make_shared<Keeper>(h.fn(), nullptr));

  // "can" is true though nothing is held: the keeper takes a hold as a trial and gives it back at
  // once.
  Answer got = serve(control, "GET");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.cache, "no-store");
  EXPECT_EQ(got.body,
            json::parse(
                R"({"mode":"off","modes":["off","working","agents"],"holding":false,"can":true})"));

  got = serve(control, "POST", R"({"mode":"working"})");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body["mode"], "working");
  EXPECT_EQ(got.body["holding"], true);  // applied at once
  EXPECT_EQ(Load(home.path()), "working");

  const std::string refused = "mode must be one of off, working, agents";
  struct Case {
    const char* name;
    const char* method;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"capital letter", "POST", R"({"mode":"Agents"})", 400, refused},
      {"bad JSON", "POST", "{mode:", 400, refused},
      {"no mode", "POST", "{}", 400, refused},
      {"not a text", "POST", R"({"mode":true})", 400, refused},
      {"over 1024 bytes", "POST", R"({"mode":"agents","pad":")" + std::string(1024, 'x') + "\"}",
       400, refused},
      {"PUT", "PUT", R"({"mode":"agents"})", 405, "method not allowed"},
      {"DELETE", "DELETE", "", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    got = serve(control, c.method, c.body);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, json({{"error", c.error}})) << c.name;
  }
  // None of the refused requests may have touched the file or the mode in memory.
  EXPECT_EQ(Load(home.path()), "working");
  EXPECT_EQ(control.Mode(), "working");

  // Not its path.
  api::Request other;
  other.method = "GET";
  other.path = "/api/awake/x";
  api::BufferedWriter w;
  EXPECT_FALSE(control.ServeHTTP(w, other));
}

TEST(AwakeControl, AMachineThatCannotStayAwakeRefusesAllButOff) {
  TempDir home;
  FakeHold h;
  h.refuse = true;
  std::vector<std::string> log;
  AwakeControl control(
      home.path(), nullptr,
      std::make_shared<Keeper>(h.fn(), [&](const std::string& l) { log.push_back(l); }));
  Answer got = serve(control, "POST", R"({"mode":"working"})");
  EXPECT_EQ(got.status, 409);
  EXPECT_EQ(got.body, json({{"error", "this machine has no way to stay awake"}}));
  // The 409 comes before SetMode, so nothing was written.
  EXPECT_FALSE(base::exists(home / "awake.json"));
  // "off" needs no hold and is accepted even here.
  got = serve(control, "POST", R"({"mode":"off"})");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body["can"], false);
  EXPECT_TRUE(log.empty());  // a trial is not a failure to report
}

TEST(AwakeControl, WithoutAKeeperNothingHoldsAndAnyModeIsKept) {
  TempDir home;
  // Without a keeper there is nobody to say that a hold is impossible, so the route skips that
  // check and saves the mode.
  AwakeControl control(home.path(), nullptr, nullptr);
  Answer got = serve(control, "POST", R"({"mode":"agents"})");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body["holding"], false);
  EXPECT_EQ(got.body["can"], false);
  EXPECT_EQ(Load(home.path()), "agents");
}

TEST(AwakeControl, ASaveThatFailsLeavesTheModeAsItWas) {
  TempDir root;
  ASSERT_TRUE(base::write_file(root / "home", "", 0600));  // a file where the folder would be
  AwakeControl control(root / "home", nullptr, nullptr);
  Answer got = serve(control, "POST", R"({"mode":"agents"})");
  EXPECT_EQ(got.status, 500);
  EXPECT_TRUE(got.body.contains("error"));
  // The save fails before the new mode is stored, so the mode loaded at the start remains.
  EXPECT_EQ(control.Mode(), "off");
}

}  // namespace
}  // namespace qv::awake
