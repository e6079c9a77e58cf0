// Tab drag-out: a tab released outside the strip moves into the window it
// is dropped on, or into a window of its own.
#include "desktop/workspace/drag_out.h"

#include <algorithm>

#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::optional<uint64_t> drop_window(const std::vector<WindowSpot>& open, uint64_t self,
                                    const std::optional<std::string>& display, ui::Point drop) {
  for (const auto& w : open) {
    if (w.handle == self || w.display != display) continue;
    const ui::Bounds& b = w.bounds;
    if (drop.x >= b.left() && drop.x <= b.right() && drop.y >= b.top() && drop.y <= b.bottom())
      return w.handle;
  }
  return std::nullopt;
}

ui::Bounds torn_off_bounds(ui::Point drop, ui::Size window, ui::Bounds display) {
  ui::Size size{std::min(window.width, display.size.width),
                std::min(window.height, display.size.height)};
  auto place = [](float want, float low, float room) {
    return std::max(low, std::min(want, low + room));
  };
  ui::Point origin{place(drop.x - 140, display.left(), display.size.width - size.width),
                   place(drop.y - 14, display.top(), display.size.height - size.height)};
  return {origin, size};
}

void Workspace::drag_tab_out(size_t index, ui::Point position, Cx& cx) {
  if (index >= tab_part.all().size()) return;
  // A tab without a saved form cannot be made again elsewhere.
  auto saved = WindowTabs::saved_tab_of(tab_part.all()[index]);
  if (!saved) return;
  ui::App& app = cx.app();
  ui::Window* win = live_window(app);
  if (!win) return;
  ui::Bounds here = win->bounds();
  ui::Point drop{here.origin.x + position.x, here.origin.y + position.y};
  auto display = win->display_id();
  ui::Bounds screen{{0, 0}, here.size};
  if (display)
    for (const auto& d : ui::displays())
      if (d.id == *display) screen = d.bounds;

  std::vector<WindowSpot> spots;
  for (const auto& [handle, entity] : open_workspaces(app)) {
    if (handle == window_handle) continue;
    if (ui::Window* other = app.window(handle))
      spots.push_back({handle, other->bounds(), other->display_id()});
  }
  auto target = drop_window(spots, window_handle, display, drop);
  // The main window's last tab stays: tabs.json would lose it.
  if (!target && tab_part.all().size() <= 1 && !secondary) return;

  tab_part.close(*this, index, cx);
  // Moved, not closed: reopening closed tabs does not bring it back here.
  tab_part.take_closed();
  SavedTabs one;
  one.tabs.push_back(std::move(*saved));
  one.active = 0;

  if (target) {
    for (const auto& [handle, entity] : open_workspaces(app)) {
      if (handle != *target) continue;
      app.defer([entity, one](ui::App& a) {
        entity.update(a, [&](Workspace& t, Cx& c) {
          t.tab_part.open_saved(t, one, c);
          t.save_tabs();
          c.notify();
          if (ui::Window* w = t.live_window(a)) w->activate();
        });
      });
    }
    return;
  }
  ui::Bounds bounds = torn_off_bounds(drop, here.size, screen);
  app.defer([bounds, display, one, opts = options](ui::App& a) {
    ui::WindowOptions o;
    o.bounds = bounds;
    o.display = display;
    ui::Window* w = open_program_window(a, o);
    if (!w) return;
    auto root = Workspace::open(*w, opts);
    w->set_root(root);
    root.update(a, [&](Workspace& t, Cx& c) {
      t.tab_part.open_saved(t, one, c);
      c.notify();
    });
  });
  // A window whose tabs are not kept has nothing left to show.
  if (secondary && tab_part.all().empty()) win->close();
}

}  // namespace desktop::workspace
