// What the benchmarks of a workspace window share: a 1920 x 1080 window
// offscreen whose workspace finds no share and reaches none (its poll an
// hour apart), and one frame timed: render, layout and paint.
#pragma once

#include <QImage>
#include <QPainter>
#include <chrono>
#include <functional>

#include "base/testing/testing.h"
#include "bench/desktop_frames.h"
#include "desktop/theme/icons.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"

namespace qvbench {

struct WorkspaceWindow {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  desktop::ui::App app;
  desktop::ui::Window* win = nullptr;
  desktop::ui::Entity<desktop::workspace::Workspace> root;

  // False when no window opens. `icons`: the program's icons are served.
  bool open_window(bool icons,
                   const std::function<void(desktop::workspace::WorkspaceOptions&)>& tune = {}) {
    using namespace desktop;
    ui::kit::init(app);
    if (icons) theme::install_icon_assets(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1920, 1080}};
    auto w = ui::Window::open(app, o);
    if (!w) return false;
    win = *w;
    win->resize({1920, 1080});
    workspace::WorkspaceOptions opts;
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    opts.connector_for = [](const workspace::SavedTarget&) -> terminal::Connector {
      return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
        co_return std::unexpected(base::Error("no share here"));
      };
    };
    if (tune) tune(opts);
    root = workspace::Workspace::open(*win, opts);
    win->set_root(root);
    return true;
  }

  // A few frames, so that what was drawn once is known (block sizes, text).
  void settle() {
    for (int i = 0; i < 3; ++i) {
      win->invalidate();
      win->draw();
    }
  }

  // One frame after the workspace asked for one; its time in ms.
  double frame_ms(QImage& image) {
    root.update(app, [](desktop::workspace::Workspace&, desktop::workspace::Workspace::Cx& cx) {
      cx.notify();
    });
    win->invalidate();
    return timed_frame(*win, image);
  }
};

}  // namespace qvbench
