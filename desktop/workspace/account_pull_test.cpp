// The window pulls the account's settings when it comes to the front: a new
// sign-in is seen at once, and switching back again within the minute asks
// the control plane nothing more.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/account/auth.h"
#include "desktop/settings/account_sync.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/workspace.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;

// The environment entries are built from the addresses of `idp` and `cp`, so both servers are
// declared before them. The base class only declares the window, and a test opens it in its body,
// when these variables are already set.
struct AccountPull : testing::AccountWindowTest {
  TempDir root;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp{&idp};
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ScopedEnv issuer{"QUORVEL_ISSUER", idp.issuer()};
  ScopedEnv control{"QUORVEL_CONTROL", cp.address()};
  ScopedEnv client{"QUORVEL_CLIENT_ID", std::nullopt};

  // The appearance override is set by a free function and is no member of the fixture, so the
  // destructor has to undo it or it would carry over into later tests.
  AccountPull() { ui::override_system_appearance(ui::WindowAppearance::Dark); }
  ~AccountPull() override { ui::override_system_appearance(std::nullopt); }

  void open_window(bool sync) {
    // The hook runs after the default settings are installed and before the window opens, so the
    // sync finds settings to work on.
    AccountWindowTest::open_window([&](ui::App& a) {
      if (sync) settings::start_account_sync(a);
    });
  }
  void sign_in(const std::string& subject) {
    auto t = idp.issue(subject, subject + "@example.com", 3600);
    ASSERT_TRUE(base::make_dirs(root / "home", 0700));
    // `expiresAt` is in milliseconds of wall time: the 3600 seconds the token was issued for are
    // the 3600000 added here.
    std::string text = "{\"accessToken\": \"" + t.access + "\", \"refreshToken\": \"" + t.refresh +
                       "\", \"expiresAt\": " + std::to_string(core::wall_ms() + 3600000) +
                       ", \"subject\": \"" + subject + "\", \"email\": \"" + subject +
                       "@example.com\"}";
    ASSERT_TRUE(base::write_file(root / "home/auth.json", text, 0600));
  }
  void come_to_front() {
    window->activate();
    ASSERT_TRUE(h->run_until([&] { return window->is_active(); }, 10s));
    // The change is reported by hand once the window reads as active. On a second call the window
    // may be active already, and this line still makes it count as coming to the front.
    window->platform_activation_changed();
  }
  size_t pulls() { return cp.http().requests("GET", "/api/settings").size(); }
};

TEST_F(AccountPull, ComingToTheFrontPullsOnceAMinute) {
  open_window(true);
  h->run_for(200ms);
  EXPECT_EQ(pulls(), 0u) << "signed out: nothing asked";

  // Signed in meanwhile (by qv login, say): the next activation sees it.
  sign_in("user-1");
  cp.set_settings(
      {{"terminal", {{"fontSize", 19}, {"themes", records::Json::array()}}}, {"updatedAt", 7}});
  come_to_front();
  ASSERT_TRUE(h->run_until(
      [&] {
        // The font size can change before the pull has finished, so the wait also needs the sync
        // to be idle. The size 19 comes from the scripted settings.
        auto* s = settings::account_sync(app);
        return settings::settings(app).font_size == 19 && s && !s->busy;
      },
      10s));
  EXPECT_EQ(pulls(), 1u);

  // Back again within the minute: nothing more is asked.
  come_to_front();
  // A request that must not happen can only be checked by giving it time to arrive.
  h->run_for(300ms);
  EXPECT_EQ(pulls(), 1u);
}

TEST_F(AccountPull, WithoutTheSyncActivationAsksNothing) {
  // The account is there before the window opens, so the zero below comes from the sync not being
  // started and not from being signed out.
  sign_in("user-1");
  open_window(false);
  come_to_front();
  h->run_for(300ms);
  EXPECT_EQ(pulls(), 0u);
  EXPECT_EQ(settings::account_sync(app), nullptr);
}

}  // namespace
}  // namespace desktop::workspace
