// The account sync against the fake control plane and identity provider:
// what the first pull does with an account that never saved settings and
// with one that has no themes, the one push after quick changes, and what
// another account's sign-in drops.
#include "desktop/settings/account_sync.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/account/auth.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"

namespace desktop::settings {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using records::Json;

// A custom theme with the sixteen ANSI colours, a background and a foreground; the id doubles as
// the name.
Json theme_json(const std::string& id) {
  Json t = {{"id", id}, {"name", id}};
  for (int n = 0; n < 16; ++n) t["Ansi " + std::to_string(n) + " Color"] = "#0a0b0c";
  t["Background Color"] = "#000000";
  t["Foreground Color"] = "#ffffff";
  return t;
}

// The order of the members matters: the fakes come before the environment variables that take
// their addresses, and the application and harness come last, so they are destroyed while both
// still stand.
class Sync : public ::testing::Test {
 protected:
  Sync() {
    ui::override_system_appearance(ui::WindowAppearance::Dark);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {100, 100}};
    auto w = ui::Window::open(app, o);
    EXPECT_TRUE(w) << w.error().text();
    h = std::make_unique<ui::testing::Harness>(**w);
  }
  ~Sync() override { ui::override_system_appearance(std::nullopt); }

  // Writes the auth.json a pull reads its account from. Calling it again replaces the account, but
  // the sync notices only at its next pull.
  void sign_in(const std::string& subject) {
    auto t = idp.issue(subject, subject + "@example.com", 3600);
    ASSERT_TRUE(base::make_dirs(root / "home", 0700));
    std::string text =
        "{\n  \"accessToken\": \"" + t.access + "\",\n  \"refreshToken\": \"" + t.refresh +
        "\",\n  \"expiresAt\": " + std::to_string(core::wall_ms() + 3600000) +
        ",\n  \"subject\": \"" + subject + "\",\n  \"email\": \"" + subject + "@example.com\"\n}";
    ASSERT_TRUE(base::write_file(root / "home/auth.json", text, 0600));
  }
  // The settings are installed before the observer exists, so installing them does not count as a
  // local change.
  void start(Settings local = core::default_settings()) {
    app.update([&](ui::App& a) {
      install_settings(a, local);
      start_account_sync(a);
    });
  }
  void change(const core::SettingsChange& c) {
    app.update([&](ui::App& a) { update_settings(a, c); });
  }
  // True once the last answer has been handled. The fake can record a request before its answer is
  // applied, so the tests wait for this as well as for the request.
  bool idle() {
    auto* s = account_sync(app);
    return s && !s->busy;
  }
  std::vector<qvtest::Recorded> puts() { return cp.http().requests("PUT", "/api/settings"); }

  TempDir root;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp{&idp};
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ScopedEnv issuer{"QUORVEL_ISSUER", idp.issuer()};
  ScopedEnv control{"QUORVEL_CONTROL", cp.address()};
  ScopedEnv client{"QUORVEL_CLIENT_ID", std::nullopt};
  ui::App app;
  std::unique_ptr<ui::testing::Harness> h;
};

// The fake has no stored settings, so the first pull turns into a push of the local ones, and the
// pushed value becomes `synced`.
TEST_F(Sync, AnAccountWithoutSettingsGetsThisMachines) {
  sign_in("user-1");
  Settings local = core::default_settings();
  local.font_size = 17;
  local.cursor = core::CursorShape::Beam;
  start(local);
  ASSERT_TRUE(h->run_until([&] { return puts().size() == 1 && idle(); }, 10s));
  Json body = puts()[0].json();
  EXPECT_EQ(body["terminal"]["fontSize"], 17.0);
  EXPECT_EQ(body["terminal"]["cursor"], "beam");
  EXPECT_FALSE(account_sync(app)->dirty);
  EXPECT_EQ(account_sync(app)->synced, core::synced_settings_of(local));
}

TEST_F(Sync, RemoteWithoutThemesKeepsLocalThemesAndQuickChangesMakeOnePush) {
  sign_in("user-1");
  // `updatedAt` marks the settings as stored, while the missing `themes` key is what keeps the
  // local themes.
  cp.set_settings({{"terminal", {{"fontSize", 15}, {"theme", "dracula"}}}, {"updatedAt", 42}});
  Settings local = core::default_settings();
  local.themes = {theme_json("custom-mine")};
  start(local);
  ASSERT_TRUE(h->run_until([&] { return settings(app).font_size == 15 && idle(); }, 10s));
  EXPECT_EQ(settings(app).theme, "dracula");
  ASSERT_EQ(core::custom_themes_of(settings(app).themes).size(), 1u);
  // Applying the pulled values also wakes the observer, which finds them equal to `synced` and
  // sends nothing.
  EXPECT_TRUE(puts().empty());
  // Pulled settings go through update_settings, so they reach the disk like a change made here.
  auto saved = base::read_file(root / "home/desktop/settings.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"fontSize\": 15.0"), std::string::npos);

  // Three changes close together: one push, after the last.
  auto last = std::chrono::steady_clock::now();
  // The size goes from 15 to 18 in steps 100 ms apart, and each step starts the 800 ms delay
  // afresh.
  for (int i = 0; i < 3; ++i) {
    change(core::font_bigger);
    last = std::chrono::steady_clock::now();
    h->run_for(100ms);
  }
  EXPECT_TRUE(puts().empty()) << "nothing before 800 ms have passed";
  ASSERT_TRUE(h->run_until([&] { return !puts().empty() && idle(); }, 10s));
  // `last` is taken just after the change, so the bound is 100 ms short of the delay to allow for
  // timing.
  EXPECT_GE(std::chrono::steady_clock::now() - last, 700ms);
  // Time for a wrongly repeated push to show before the count is taken.
  h->run_for(300ms);
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0].json()["terminal"]["fontSize"], 18.0);
  EXPECT_EQ(puts()[0].json()["terminal"]["themes"][0]["id"], "custom-mine");
  EXPECT_FALSE(account_sync(app)->dirty);

  // A change that is not of the synced part pushes nothing.
  change([](Settings& s) { s.sidebar_open = false; });
  // Longer than the 800 ms delay, so a push started by this change would have been seen.
  h->run_for(1000ms);
  EXPECT_EQ(puts().size(), 1u);

  // Two unforced pulls within a minute: the second asks nothing.
  cp.http().clear_requests();
  // The push above set `last_pull` little more than a second ago, well within the 60 s gap, so
  // even this first call sends no request.
  app.update([](ui::App& a) { pull_account_settings(a, false); });
  h->run_for(300ms);
  EXPECT_TRUE(cp.http().requests("GET", "/api/settings").empty());
}

TEST_F(Sync, AnotherAccountDropsThePendingPush) {
  sign_in("user-1");
  // An empty `themes` array counts as present, unlike a missing key, so the account's empty list
  // is taken.
  cp.set_settings({{"terminal", {{"fontSize", 15}, {"themes", Json::array()}}}, {"updatedAt", 1}});
  start();
  ASSERT_TRUE(h->run_until([&] { return settings(app).font_size == 15 && idle(); }, 10s));
  change(core::font_bigger);
  // The observer has already marked the change, while its push still waits for the delay.
  ASSERT_TRUE(account_sync(app)->dirty);

  // Signed in as another account before the push went out.
  sign_in("user-2");
  cp.set_settings({{"terminal", {{"fontSize", 11}, {"themes", Json::array()}}}, {"updatedAt", 2}});
  // The pull finds a new subject and resets the state before it looks at `dirty`. In the other
  // order the first account's size 16 would be pushed to the second.
  app.update([](ui::App& a) { pull_account_settings(a, true); });
  ASSERT_TRUE(h->run_until([&] { return settings(app).font_size == 11 && idle(); }, 10s));
  // Outlasts the 800 ms delay, so a timer left over from the first account would have fired.
  h->run_for(1200ms);
  EXPECT_TRUE(puts().empty()) << "the old account's change is not pushed";
  EXPECT_EQ(account_sync(app)->account, "user-2");
  EXPECT_FALSE(account_sync(app)->dirty);
}

// With no auth.json the pull ends before any request, and the observer ignores changes while there
// is no account.
TEST_F(Sync, SignedOutNothingGoesOut) {
  start();
  h->run_for(300ms);
  change(core::font_bigger);
  h->run_for(1000ms);
  // Looks at requests of every kind, not only those for settings.
  EXPECT_TRUE(cp.http().requests().empty());
  EXPECT_FALSE(account_sync(app)->account);
}

}  // namespace
}  // namespace desktop::settings
