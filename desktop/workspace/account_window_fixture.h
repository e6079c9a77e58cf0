// For the tests of what a window does with the account and the network: a
// window of the workspace that looks for no share, with the default
// settings installed, headless.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "base/fs.h"
#include "desktop/core/account/auth.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"
#include "tests/fakes/identity_provider.h"

namespace desktop::workspace::testing {

// auth.json as a sign-in leaves it, with tokens the provider issued.
inline void sign_in(const std::string& home, qvtest::FakeIdentityProvider& idp) {
  auto t = idp.issue("user-1", "ada@example.com", 3 * 3600);
  ASSERT_TRUE(base::write_file(home + "/auth.json",
                               nlohmann::json{{"accessToken", t.access},
                                              {"refreshToken", t.refresh},
                                              {"expiresAt", core::wall_ms() + 3 * 3600'000},
                                              {"subject", "user-1"},
                                              {"email", "ada@example.com"}}
                                   .dump(),
                               0600));
}

// The options of a window that looks for no share, polls only when its
// test ticks it, and whose panes reach no terminal.
inline WorkspaceOptions offline_options() {
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  opts.connector_for = [](const SavedTarget&) -> terminal::Connector {
    return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return std::unexpected(base::Error("no terminal in this test"));
    };
  };
  return opts;
}

struct AccountWindowTest : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> h;

  // `before` runs in the update that installs the settings; `options`
  // changes the window's own before it opens, at `size`.
  void open_window(const std::function<void(ui::App&)>& before = {},
                   const std::function<void(WorkspaceOptions&)>& options = {},
                   ui::Size size = {800, 600}) {
    app.update([&](ui::App& a) {
      settings::install_settings(a, core::default_settings());
      if (before) before(a);
    });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, size};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize(size);
    WorkspaceOptions opts;
    opts.find_share = false;
    if (options) options(opts);
    ws_root = Workspace::open(*window, opts);
    window->set_root(ws_root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  const Workspace& w() { return ws_root.read(app); }
};

}  // namespace desktop::workspace::testing
