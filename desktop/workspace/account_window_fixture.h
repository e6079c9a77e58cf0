// For the tests of what a window does with the account and the network: a
// window of the workspace that looks for no share, with the default
// settings installed, headless.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "desktop/settings/apply.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace::testing {

struct AccountWindowTest : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> ws_root;
  std::unique_ptr<ui::testing::Harness> h;

  // `before` runs in the update that installs the settings.
  void open_window(const std::function<void(ui::App&)>& before = {}) {
    app.update([&](ui::App& a) {
      settings::install_settings(a, core::default_settings());
      if (before) before(a);
    });
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {800, 600}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    WorkspaceOptions opts;
    opts.find_share = false;
    ws_root = Workspace::open(*window, opts);
    window->set_root(ws_root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  const Workspace& w() { return ws_root.read(app); }
};

}  // namespace desktop::workspace::testing
