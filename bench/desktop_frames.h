// A window of the element layer for the desktop benchmarks: opened
// offscreen at a size with the kit and the program's keys, its root set to
// a view, and one frame (draw, layout, paint into a picture) timed.
#pragma once

#include <QImage>
#include <QPainter>
#include <chrono>

#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace qvbench {

// One frame of `win`: draw (render and layout) and paint into `image`, in
// milliseconds.
inline double timed_frame(desktop::ui::Window& win, QImage& image) {
  auto t0 = std::chrono::steady_clock::now();
  win.draw();
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    desktop::ui::PaintContext cx(p, &win);
    win.paint(cx);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct FrameWindow {
  desktop::ui::App app;
  desktop::ui::Window* win = nullptr;
  QImage image;

  // The kit, the keymap and a window of `size`; false without a window.
  bool open(desktop::ui::Size size) {
    desktop::ui::kit::init(app);
    desktop::theme::install_keymap(app);
    desktop::ui::WindowOptions o;
    o.bounds = {{0, 0}, size};
    auto w = desktop::ui::Window::open(app, o);
    if (!w) return false;
    win = *w;
    win->resize(size);
    image = QImage(static_cast<int>(size.width), static_cast<int>(size.height),
                   QImage::Format_ARGB32_Premultiplied);
    return true;
  }
  // One frame, in milliseconds.
  double frame() { return timed_frame(*win, image); }
};

}  // namespace qvbench
