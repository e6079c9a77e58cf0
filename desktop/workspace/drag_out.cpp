// Tab drag-out: a tab released outside the strip moves into the window it
// is dropped on, or into a window of its own.
#include "desktop/workspace/drag_out.h"

#include <algorithm>

#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// Takes the first match in list order and compares no distances. Two missing displays compare
// equal, so a drop without a display can match windows that have none.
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
  // Clamps to [low, low + room]. The size was cut to the display first, so room is not negative;
  // an oversized window gets room 0 and lands on the display's corner. For a display at x 1920,
  // 1600 wide, and a window 800 wide, a drop at x 3500 wants 3360 and gets 2720.
  auto place = [](float want, float low, float room) {
    return std::max(low, std::min(want, low + room));
  };
  ui::Point origin{place(drop.x - 140, display.left(), display.size.width - size.width),
                   place(drop.y - 14, display.top(), display.size.height - size.height)};
  return {origin, size};
}

// Each early return stands before the tab is closed, so a refused drag leaves the strip as it was.
void WindowFiles::drag_tab_out(FilesWindow& win, size_t index, ui::Point position,
                               WorkspaceCx& cx) {
  WindowTabs& tabs = win.tabs();
  if (index >= tabs.list().all().size()) return;
  // A tab without a saved form cannot be made again elsewhere.
  auto saved = TabList::saved_tab_of(tabs.list().all()[index]);
  if (!saved) return;
  ui::App& app = cx.app();
  ui::Window* here_window = win.live_window(app);
  if (!here_window) return;
  ui::Bounds here = here_window->bounds();
  // `position` is relative to this window; the other windows' bounds are on the screen, so the
  // drop is moved there before comparing.
  ui::Point drop{here.origin.x + position.x, here.origin.y + position.y};
  auto display = here_window->display_id();
  // Stands in when the window's display is unknown or not listed: an area of the window's own size
  // at the origin.
  ui::Bounds screen{{0, 0}, here.size};
  if (display)
    for (const auto& d : ui::displays())
      if (d.id == *display) screen = d.bounds;

  std::vector<WindowSpot> spots;
  for (const auto& [handle, entity] : open_workspaces(app)) {
    if (handle == window_) continue;
    if (ui::Window* other = app.window(handle))
      spots.push_back({handle, other->bounds(), other->display_id()});
  }
  auto target = drop_window(spots, window_, display, drop);
  // The main window's last tab stays: tabs.json would lose it.
  if (!target && tabs.list().all().size() <= 1 && !secondary_) return;

  // The saved form was taken above, since the index no longer names this tab once it is closed.
  tabs.close(win, index, cx);
  // Moved, not closed: reopening closed tabs does not bring it back here.
  tabs.take_closed();
  SavedTabs one;
  one.tabs.push_back(std::move(*saved));
  one.active = 0;

  if (target) {
    for (const auto& [handle, entity] : open_workspaces(app)) {
      if (handle != *target) continue;
      // Deferred, so the other window is not updated from within this one's update. The captures
      // are copies because this call has returned by then.
      app.defer([entity, one, reach = reach_](ui::App& a) {
        entity.update(a, [&](Workspace& t, WorkspaceCx& c) {
          FilesWindow& there = reach(t);
          there.tabs().open_saved(there, one, c);
          there.save_tabs();
          c.notify();
          if (ui::Window* w = there.live_window(a)) w->activate();
        });
      });
    }
    return;
  }
  ui::Bounds bounds = torn_off_bounds(drop, here.size, screen);
  // The options are read now and carried along: `win` may be closed below before this runs.
  app.defer([bounds, display, one, opts = win.window_options(), reach = reach_](ui::App& a) {
    ui::WindowOptions o;
    o.bounds = bounds;
    o.display = display;
    ui::Window* w = open_program_window(a, o);
    if (!w) return;
    auto root = Workspace::open(*w, opts);
    w->set_root(root);
    root.update(a, [&](Workspace& t, WorkspaceCx& c) {
      FilesWindow& there = reach(t);
      there.tabs().open_saved(there, one, c);
      c.notify();
    });
  });
  // A window whose tabs are not kept has nothing left to show.
  if (secondary_ && tabs.list().all().empty()) here_window->close();
}

}  // namespace desktop::workspace
