// The desktop program's updates in a window against the fake download site:
// the check on demand and by the loop, the badge and its clicks, the nudge's
// switched-off features, and the self-update with the program's folder and
// the starter given by the test.
#include <gtest/gtest.h>

#include <mutex>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/core/update/self_update.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/desktop_update.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/saved_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/fakes/download_site.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using K = DesktopUpdate::Kind;

struct UpdateFlow : ::testing::Test {
  TempDir root;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  qvtest::FakeDownloadSite site;
  std::string app_dir = root / "app";
  std::mutex mu;
  std::vector<std::string> started;  // what the starter was asked to start
  bool start_fails = false;
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<std::string> notices;  // every badge label, in order
  ui::Subscription watch;

  UpdateFlow() { ui::override_system_appearance(ui::WindowAppearance::Dark); }
  ~UpdateFlow() override {
    core::set_feature_switches({});
    ui::override_system_appearance(std::nullopt);
  }

  void open(std::chrono::milliseconds first_wait = std::chrono::hours(1)) {
    app.update([](ui::App& a) { settings::install_settings(a, core::default_settings()); });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {900, 500}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value());
    window = *w;
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    opts.update_first_wait = first_wait;
    opts.update_source = {site.address(), site.release_key()};
    opts.app_folder = [this]() -> base::Result<std::string> { return app_dir; };
    opts.start_new_version = [this](const std::string& path) -> base::Status {
      std::lock_guard l(mu);
      started.push_back(path);
      if (start_fails) return base::fail("exec: permission denied");
      return {};
    };
    ws_root = Workspace::open(*window, opts);
    window->set_root(ws_root);
    h = std::make_unique<ui::testing::Harness>(*window);
    watch = app.observe(ws_root.id(), [this] {
      auto badge = update_badge(WorkspaceProbe::desktop_updates(ws_root.read(app)).notice());
      std::string label = badge ? badge->label : "";
      if (notices.empty() || notices.back() != label) notices.push_back(label);
    });
    h->draw();
  }
  const DesktopUpdate& notice() {
    return WorkspaceProbe::desktop_updates(ws_root.read(app)).notice();
  }
  bool until(const std::function<bool()>& done) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        20s);
  }
  void check_now() { ASSERT_TRUE(h->dispatch(theme::workspace::CheckForUpdates{})); }
  size_t version_reads() { return site.http().requests("GET", "/apps/desktop/*").size(); }
};

TEST_F(UpdateFlow, AskedTheWindowSaysWhatTheSiteHas) {
  open();
  // A newer version, written loosely: offered as the site wrote it.
  site.put("/apps/desktop/latest/version.txt", " v9.0.0\n");
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::Available; }));
  EXPECT_EQ(notice().version, "v9.0.0");
  ASSERT_TRUE(h->find("update"));
  EXPECT_EQ(h->text_of("update"), "Update to v9.0.0");
  auto sent = site.http().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/apps/desktop/latest/version.txt");
  EXPECT_EQ(sent[1].path, "/apps/desktop/latest/nudge.json") << "a missing nudge is no failure";

  // The same version as this build, asked: "Up to date"; a click clears it.
  site.put("/apps/desktop/latest/version.txt", QUORVEL_VERSION "\n");
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::UpToDate; }));
  ASSERT_TRUE(h->click("update"));
  EXPECT_TRUE(until([&] { return notice().kind == K::Idle && !h->find("update"); }));

  // A minimum above this build with a newer version: required, with the
  // site's message; the nudge's switched-off features are in force.
  site.put("/apps/desktop/latest/version.txt", "9.1.0");
  site.put("/apps/desktop/latest/nudge.json",
           R"({"minVersion": "9.0.0", "message": "Too old", "disable": ["keepAwake"]})");
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::Required; }));
  EXPECT_EQ(notice(), (DesktopUpdate{K::Required, "9.1.0", "Too old"}));
  EXPECT_TRUE(core::is_switched_off("keepAwake"));

  // A version file that cannot be read, asked: "Update failed" with why;
  // the nudge gone switches the features back on.
  site.http().script("GET", "/apps/desktop/latest/version.txt", {qvtest::Answer::empty(503)});
  site.http().script("GET", "/apps/desktop/latest/nudge.json", {qvtest::Answer::empty(500)});
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::Failed; }))
      << static_cast<int>(notice().kind) << " " << notice().text;
  EXPECT_EQ(notice().text, "Could not check: HTTP 503");
  EXPECT_FALSE(core::is_switched_off("keepAwake"));
  EXPECT_EQ(WorkspaceProbe::desktop_updates(ws_root.read(app)).failures(), 1u);
  ASSERT_TRUE(h->click("update"));
  EXPECT_TRUE(until([&] { return notice().kind == K::Idle; }));

  // A version file that fails beside a nudge that reads: its list holds.
  site.http().script("GET", "/apps/desktop/latest/version.txt", {qvtest::Answer::empty(503)});
  site.put("/apps/desktop/latest/nudge.json", R"({"disable": ["keepPaneSizes"]})");
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::Failed; }));
  EXPECT_TRUE(core::is_switched_off("keepPaneSizes"));
  EXPECT_FALSE(core::is_switched_off("keepAwake"));
  ASSERT_TRUE(h->click("update"));
  EXPECT_TRUE(until([&] { return notice().kind == K::Idle; }));

  // Release candidates asked for: the rc channel.
  app.update([](ui::App& a) {
    settings::update_settings(a, [](core::Settings& s) { s.rc_updates = true; });
  });
  site.http().clear_requests();
  site.put("/apps/desktop/rc/version.txt", "9.2.0-rc.1");
  site.put("/apps/desktop/latest/nudge.json", "{}");
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::Available; }));
  EXPECT_EQ(notice().version, "9.2.0-rc.1");
  EXPECT_EQ(site.http().requests()[0].path, "/apps/desktop/rc/version.txt");
}

TEST_F(UpdateFlow, TheWindowsOwnLoopChecksItsWaitAfterTheWindowOpens) {
  site.put("/apps/desktop/latest/version.txt", "9.0.0");
  open(1s);
  app.update([](ui::App& a) {
    settings::update_settings(a, [](core::Settings& s) { s.auto_update = true; });
  });
  ws_root.update(app, [](Workspace& w, Workspace::Cx&) { WorkspaceProbe::enable_saving(w); });
  EXPECT_EQ(version_reads(), 0u) << "nothing before the wait";
  // No one but the window starts it.
  ASSERT_TRUE(until([&] { return notice().kind == K::Available; }));
  EXPECT_EQ(notice().version, "9.0.0");
}

TEST_F(UpdateFlow, TheLoopChecksOnlyWhenTheSettingAndTheWindowAllow) {
  site.put("/apps/desktop/latest/version.txt", "9.0.0");
  open(50ms);
  // Until the window keeps its files, the loop starts nothing.
  h->run_for(300ms);
  EXPECT_EQ(version_reads(), 0u);
  // autoUpdate off: the loop runs, starts nothing; the first pass has passed
  // and the next is an hour away, so test the pass itself.
  ws_root.update(app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::enable_saving(w);
    WorkspaceProbe::desktop_updates(w).schedule_pass(10ms, cx);
  });
  app.update([](ui::App& a) {
    settings::update_settings(a, [](core::Settings& s) { s.auto_update = false; });
  });
  h->run_for(300ms);
  EXPECT_EQ(version_reads(), 0u);
  app.update([](ui::App& a) {
    settings::update_settings(a, [](core::Settings& s) { s.auto_update = true; });
  });
  ws_root.update(app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::desktop_updates(w).schedule_pass(10ms, cx);
  });
  ASSERT_TRUE(until([&] { return notice().kind == K::Available; }));
  // While an update runs (its first download held back), neither the loop
  // nor the action checks.
  ASSERT_TRUE(base::make_dirs(app_dir, 0755));
  site.http().slow("GET", "/apps/desktop/9.0.0/SHA256SUMS", 10s);
  h->draw();
  ASSERT_TRUE(h->click("update"));
  ASSERT_TRUE(until([&] {
    return notice().kind == K::Updating &&
           !site.http().requests("GET", "/apps/desktop/9.0.0/SHA256SUMS").empty();
  }));
  ws_root.update(app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::desktop_updates(w).schedule_pass(10ms, cx);
  });
  size_t before = version_reads();
  check_now();
  h->run_for(300ms);
  EXPECT_EQ(version_reads(), before);
}

TEST_F(UpdateFlow, TheBadgeInstallsTheReleaseSavesTheTabsAndStartsIt) {
  ASSERT_TRUE(base::make_dirs(app_dir, 0755));
  ASSERT_TRUE(base::write_file(app_dir + "/quorvel-terminal", "old program", 0755));
  ASSERT_TRUE(base::write_file(app_dir + "/qv", "old qv", 0755));
  std::string archive = root / "release.tar.gz";
  qvtest::write_archive(
      archive,
      {{"quorvel-terminal/", qvtest::ArchiveEntry::Folder, "", "", 0755},
       {"quorvel-terminal/quorvel-terminal", qvtest::ArchiveEntry::File, "new program", "", 0755},
       {"quorvel-terminal/qv", qvtest::ArchiveEntry::File, "new qv", "", 0755}});
  site.publish(
      {.version = "9.0.0", .asset = core::release_asset_name("9.0.0"), .archive = archive});
  site.put("/apps/desktop/latest/version.txt", "9.0.0");
  open();
  ws_root.update(app, [](Workspace& w, Workspace::Cx&) { WorkspaceProbe::enable_saving(w); });
  // Required first: the click makes it Available and starts.
  site.put("/apps/desktop/latest/nudge.json", R"({"minVersion": "9.0.0"})");
  check_now();
  ASSERT_TRUE(until([&] { return notice().kind == K::Required; }));
  ASSERT_TRUE(h->click("update"));
  ASSERT_TRUE(until([&] {
    std::lock_guard l(mu);
    return !started.empty();
  }));
  EXPECT_EQ(started[0], app_dir + "/quorvel-terminal");
  EXPECT_EQ(base::read_file(app_dir + "/quorvel-terminal").value_or(""), "new program");
  EXPECT_TRUE(base::exists(root / "home/desktop/tabs.json"))
      << "the tabs are saved before the start";
  EXPECT_EQ(notices,
            (std::vector<std::string>{"", "Update required: 9.0.0", "Updating\u2026 downloading",
                                      "Updating\u2026 checking", "Updating\u2026 installing"}));
}

TEST_F(UpdateFlow, ANewProgramThatCannotStartIsSaidAndAFailedUpdateIsShown) {
  ASSERT_TRUE(base::make_dirs(app_dir, 0755));
  open();
  // Nothing published: the download fails, the tooltip keeps why.
  ws_root.update(app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::desktop_updates(w).apply_check({"9.0.0", records::Nudge{}}, false, cx);
  });
  ASSERT_EQ(notice(), (DesktopUpdate{K::Available, "9.0.0", ""}));
  h->draw();
  ASSERT_TRUE(h->click("update"));
  ASSERT_TRUE(until([&] { return notice().kind == K::Failed; }));
  EXPECT_NE(notice().text.find("HTTP 404"), std::string::npos) << notice().text;
  ASSERT_TRUE(h->click("update"));
  ASSERT_TRUE(until([&] { return notice().kind == K::Idle; }));
  h->draw();
  EXPECT_FALSE(h->click("update")) << "the button went: a second click finds nothing";

  // Installed, but the new program does not start: the program stays and says so.
  start_fails = true;
  ws_root.update(app, [](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::desktop_updates(w).apply_self_update(
        WorkspaceProbe::update_window(w), "9.0.0", std::string("/opt/q/quorvel-terminal"), cx);
  });
  EXPECT_EQ(notice(),
            (DesktopUpdate{K::Failed, "",
                           "Installed 9.0.0; start it again yourself (exec: permission denied)"}));
}

}  // namespace
}  // namespace desktop::workspace
