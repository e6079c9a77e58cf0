// The what's-new check of a window against the fake download site: a first
// start only records the running version, an earlier install without a
// recorded version opens the tab with the new notes, and a failed read
// stores nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/changes/tab.h"
#include "desktop/changes/whats_new.h"
#include "desktop/core/local/home.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "quorvel/version.h"
#include "tests/fakes/download_site.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;

// Member order matters: `root` exists before `home` points QUORVEL_HOME into it, and destruction
// runs backwards, so the harness and the workspace go before the app and the site they use.
struct WhatsNewCheck : ::testing::Test {
  TempDir root;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  qvtest::FakeDownloadSite site;
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> h;

  // Builds the window and so starts the check's wait. A test that needs files of an earlier
  // install writes them before this call.
  void open() {
    ui::kit::init(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::default_settings()); });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {900, 600}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value());
    window = *w;
    WorkspaceOptions opts;
    opts.find_share = false;
    // An hour is far beyond any test's run, so neither the poll nor the update's first wait ends
    // while a test looks at the tabs and the request count.
    opts.poll_period = std::chrono::hours(1);
    opts.update_first_wait = std::chrono::hours(1);
    opts.update_source = {site.address(), site.release_key()};
    // Short enough that the 200 ms and 300 ms runs below outlast it, yet long enough for a test to
    // change the settings after `open` and before the check.
    opts.whats_new_wait = 50ms;
    ws_root = Workspace::open(*window, opts);
    window->set_root(ws_root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  const Workspace& w() { return ws_root.read(app); }
  std::string last_seen() { return settings::settings(app).last_seen_version; }
  // Three releases placed around the running version: one above it, the version itself and one
  // below, so both bounds of the choice of notes are exercised.
  void publish() {
    nlohmann::json feed = {
        {"releases",
         {{{"version", "99.0.0"}, {"title", "From the future"}},
          {{"version", QUORVEL_VERSION}, {"title", "This one"}, {"changes", {"Notes: a list"}}},
          {{"version", "0.0.1"}, {"title", "Long ago"}}}}};
    site.put("/changelog/desktop.json", feed.dump());
  }
  // Counts requests, answered well or not, which tells a check that never asked from one whose
  // read failed.
  size_t feed_reads() { return site.http().requests("GET", "/changelog/*").size(); }
};

TEST_F(WhatsNewCheck, AFirstStartOnlyRecordsTheVersion) {
  publish();
  open();
  // The recorded version is the sign that the check ran. The further 200 ms would let a wrongly
  // started read reach the site before the count is taken.
  ASSERT_TRUE(h->run_until([&] { return !last_seen().empty(); }));
  EXPECT_EQ(last_seen(), QUORVEL_VERSION);
  h->run_for(200ms);
  EXPECT_EQ(feed_reads(), 0u);
  EXPECT_TRUE(WorkspaceProbe::tabs(w()).empty());
}

TEST_F(WhatsNewCheck, AnEarlierInstallOpensTheTabWithTheNewNotes) {
  publish();
  ASSERT_TRUE(base::make_dirs(core::desktop_dir(), 0700));
  // This file is what sets the case apart from a first start: no version is recorded in either,
  // but here the check goes on to read the notes.
  ASSERT_TRUE(base::write_file(core::desktop_dir() + "/tabs.json", "{\"tabs\": []}", 0600));
  open();
  ASSERT_TRUE(h->run_until([&] { return !WorkspaceProbe::tabs(w()).empty(); }));
  ASSERT_TRUE(view_of<changes::WhatsNewTab>(WorkspaceProbe::tabs(w())[0]).has_value());
  EXPECT_EQ(WorkspaceProbe::active(w()), 0u);
  // Holds as soon as the tab exists, since `open_changelog` records the version before it adds the
  // tab.
  EXPECT_EQ(last_seen(), QUORVEL_VERSION);
  h->draw();
  const auto& view = view_of<changes::WhatsNewTab>(WorkspaceProbe::tabs(w())[0])->read(app);
  // With no version recorded there is no lower bound to hand to the view.
  EXPECT_EQ(view.since(), std::nullopt);
  // The view gets the feed whole, all three releases; `releases_after` only decides whether a tab
  // opens. Leaving out 99.0.0, which is above the running version, happens when the view draws.
  EXPECT_EQ(view.releases().size(), 3u);
  EXPECT_NE(h->find(std::string("release-") + QUORVEL_VERSION), nullptr);
  EXPECT_EQ(h->text_of("release-current"), "You're on this one");
  EXPECT_EQ(h->find("release-99.0.0"), nullptr);
  EXPECT_NE(h->find("release-0.0.1"), nullptr);
  EXPECT_EQ(h->text_of("whats-new-earlier"), "EARLIER");
  // The header leads with the app icon, before the title.
  auto icon = h->bounds_of("whats-new-icon");
  auto subtitle = h->bounds_of("whats-new-subtitle");
  ASSERT_TRUE(icon && subtitle);
  EXPECT_EQ(icon->size, (ui::Size{48, 48}));
  EXPECT_LT(icon->right(), subtitle->origin.x);
  EXPECT_TRUE(h->shows("whats-new-icon",
                       ui::to_hsla(ui::Rgba{0x6e / 255.f, 0xf6 / 255.f, 0xf4 / 255.f, 1})));
}

TEST_F(WhatsNewCheck, AFailedReadStoresNothing) {
  // No feed published: the site answers 404.
  ASSERT_TRUE(base::make_dirs(core::desktop_dir(), 0700));
  ASSERT_TRUE(base::write_file(core::desktop_dir() + "/window.json", "{}", 0600));
  open();
  // Waits for the request itself, then gives its answer 300 ms to arrive. Without both, the two
  // checks below would pass before anything had happened.
  ASSERT_TRUE(h->run_until([&] { return feed_reads() > 0; }));
  h->run_for(300ms);
  // Still empty, so the next start finds the same state and asks again.
  EXPECT_EQ(last_seen(), "");
  EXPECT_TRUE(WorkspaceProbe::tabs(w()).empty());
}

TEST_F(WhatsNewCheck, ASeenVersionAboveTheBuildIsLeftAlone) {
  publish();
  open();
  // Set after `open`, which installs default settings, and before the check's wait ends. Otherwise
  // the check would find no version on a fresh home and record the running one.
  app.update([](ui::App& a) {
    settings::update_settings(a, [](core::Settings& s) { s.last_seen_version = "99.0.0"; });
  });
  h->run_for(300ms);
  EXPECT_EQ(last_seen(), "99.0.0");
  // The running version is not newer than 99.0.0, so the check returns before it asks the site.
  EXPECT_EQ(feed_reads(), 0u);
}

}  // namespace
}  // namespace desktop::workspace
