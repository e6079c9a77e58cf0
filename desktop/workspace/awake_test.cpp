// The window's keep-awake loop against a share that answers /api/agents as
// the test says and the stand-in systemd-inhibit: a working agent holds the
// computer awake once, idle agents, the setting, the download site's switch,
// a silent share and a closed window let it sleep.
#include <gtest/gtest.h>

#include <mutex>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/testing.h"
#include "desktop/core/local/keep_awake.h"
#include "desktop/core/local/local.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/window_awake.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/fakes/fake_http.h"
#include "tests/inhibit_stand_in.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;

struct KeepAwake : ::testing::Test {
  TempDir root, logs;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  qvtest::InhibitStandIn inhibit;
  std::mutex mu;
  std::string state = "working";  // the one agent's
  bool answering = true;
  // Declared after the mutex and the two values it reads, so the server is destroyed before them.
  qvtest::FakeHttpServer share{[this](const qvtest::Recorded&) {
    std::lock_guard l(mu);
    if (!answering) return qvtest::Answer::json(503, {{"error", "stopping"}});
    return qvtest::Answer::json(
        200, {{"panes", {{{"id", "%1"}, {"session", "main"}, {"state", state}}}}});
  }};
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> h;

  KeepAwake() {
    ui::override_system_appearance(ui::WindowAppearance::Dark);
    // Info is the level of the on and off lines that lines() counts.
    EXPECT_TRUE(base::log::install_file(logs / "log", base::log::Level::Info));
    app.update([](ui::App& a) { settings::install_settings(a, core::default_settings()); });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {600, 400}};
    auto w = ui::Window::open(app, o);
    EXPECT_TRUE(w.has_value());
    window = *w;
    WorkspaceOptions opts;
    // The share is put in by hand below, so the window must not look for one itself. The hour-long
    // poll period keeps ordinary polling out of the test's way.
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    opts.awake_period = 50ms;
    ws_root = Workspace::open(*window, opts);
    window->set_root(ws_root);
    h = std::make_unique<ui::testing::Harness>(*window);
    ws_root.update(app, [&](Workspace& w, Workspace::Cx&) {
      core::LocalShare found;
      found.record.port = static_cast<uint16_t>(share.port());
      found.record.token = "t0ken";
      WorkspaceProbe::set_found_share(w, found);
    });
  }
  ~KeepAwake() override {
    core::set_feature_switches({});
    core::system_awake().request(false);
    core::system_awake().settle();
    base::log::uninstall();
    ui::override_system_appearance(std::nullopt);
  }
  void set_state(std::string s) {
    std::lock_guard l(mu);
    state = std::move(s);
  }
  // The hold as the system sees it, once the requests so far are carried out.
  bool held() { return core::system_awake().settle() && inhibit.live().size() == 1; }
  // Not the plain opposite of held(): with two live inhibitors both are false, so a doubled hold
  // fails either check.
  bool released() { return !core::system_awake().settle() && inhibit.live().empty(); }
  // Counts matches of the text, so a prefix such as "keep awake on" also finds the longer line. A
  // log that can't be read counts as zero.
  size_t lines(const std::string& text) {
    std::string log = base::read_file(logs / "log").value_or("");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  size_t asked() { return share.requests("GET", "/api/agents").size(); }
  // Waits for n more requests rather than for a time, so a slow machine only makes it take longer.
  void ticks(size_t n) {
    size_t from = asked();
    ASSERT_TRUE(h->run_until([&] { return asked() >= from + n; }, 20s));
  }
};

TEST_F(KeepAwake, AWorkingAgentHoldsOnceAndIdleReleasesOnce) {
  // This held() is the window's own flag; the fixture's held() further down asks the system.
  ASSERT_TRUE(h->run_until([&] { return WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s));
  ticks(4);
  EXPECT_TRUE(held());
  // set_hold returns early when nothing changes, so four more ticks with a working agent add no
  // line and no request to the system.
  EXPECT_EQ(lines("keep awake on: an agent is working"), 1u) << "later ticks change nothing";

  set_state("waiting");
  ASSERT_TRUE(h->run_until([&] { return !WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s));
  ticks(3);
  EXPECT_TRUE(released());
  EXPECT_EQ(lines("keep awake off"), 1u);
  EXPECT_EQ(lines("keep awake on"), 1u);
}

TEST_F(KeepAwake, TheSettingOrTheSiteSwitchedOffAsksNothingAndReleases) {
  struct Case {
    const char* name;
    std::function<void(ui::App&)> off, on;
  } cases[] = {
      {"keepAwake off",
       [](ui::App& a) {
         settings::update_settings(a, [](core::Settings& s) { s.keep_awake = false; });
       },
       [](ui::App& a) {
         settings::update_settings(a, [](core::Settings& s) { s.keep_awake = true; });
       }},
      {"switched off by the download site",
       [](ui::App&) { core::set_feature_switches({"keepAwake"}); },
       [](ui::App&) { core::set_feature_switches({}); }},
  };
  // The second case starts from the hold that the first case's `on` brings back, which is why each
  // round first waits for it.
  for (auto& c : cases) {
    ASSERT_TRUE(h->run_until([&] { return WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s))
        << c.name;
    EXPECT_TRUE(held()) << c.name;
    app.update([&](ui::App& a) { c.off(a); });
    ASSERT_TRUE(h->run_until([&] { return !WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s))
        << c.name;
    EXPECT_TRUE(released()) << c.name;
    // Counted once the hold is gone. The 400 ms span about eight ticks of 50 ms, and each must
    // return before it asks the share.
    size_t from = asked();
    h->run_for(400ms);
    EXPECT_EQ(asked(), from) << c.name << ": no /api/agents while off";
    app.update([&](ui::App& a) { c.on(a); });
  }
}

TEST_F(KeepAwake, ASilentShareOrAClosedWindowLetsTheComputerSleep) {
  ASSERT_TRUE(h->run_until([&] { return WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s));
  {
    // The block ends the lock before the loop runs; held any longer, it would keep the server from
    // answering at all.
    std::lock_guard l(mu);
    answering = false;
  }
  // The 503 gives the tick no list of agents, which counts the same as no agent working.
  ASSERT_TRUE(h->run_until([&] { return !WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s));
  EXPECT_TRUE(released());
  {
    std::lock_guard l(mu);
    answering = true;
  }
  ASSERT_TRUE(h->run_until([&] { return WorkspaceProbe::awake(ws_root.read(app)).held(); }, 20s));
  EXPECT_TRUE(held());
  // The window goes on the loop's next turn, and with it its hold.
  window->close();
  // The test's own handle goes too, so that it doesn't keep the workspace alive after its window.
  ws_root = {};
  // With the workspace gone its flag can't be read, so the log is watched instead. The first "off"
  // came from the 503, the second comes from the closing.
  EXPECT_TRUE(h->run_until([&] { return lines("keep awake off") == 2; }, 10s));
  EXPECT_TRUE(released()) << "closing the window releases at once";
}

}  // namespace
}  // namespace desktop::workspace
