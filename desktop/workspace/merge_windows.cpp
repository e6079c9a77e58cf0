// Merge All Windows: the tabs of every other window move into the main
// window (those a saved form makes again; a local shell's stays behind
// with its window), which saves them, and the other windows close.
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void Workspace::merge_windows(ui::App& app) {
  auto open = open_workspaces(app);
  if (open.size() < 2) return;
  // The main window: the first that is not secondary, else the first.
  size_t main = 0;
  for (size_t i = 0; i < open.size(); ++i)
    if (!open[i].second.read(app).secondary) {
      main = i;
      break;
    }
  SavedTabs moved;
  moved.active = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    if (i == main) continue;
    SavedTabs theirs = open[i].second.read(app).tab_part.to_saved();
    for (auto& t : theirs.tabs) moved.tabs.push_back(std::move(t));
  }
  open[main].second.update(app, [&](Workspace& w, Workspace::Cx& cx) {
    // The first tab moved in becomes the active one.
    if (!moved.tabs.empty()) w.tab_part.open_saved(w, moved, cx);
    w.save_tabs();
    cx.notify();
  });
  for (size_t i = 0; i < open.size(); ++i) {
    if (i == main) continue;
    open[i].second.update(app, [](Workspace& w, Workspace::Cx& cx) { w.close_merged_away(cx); });
  }
}

void Workspace::close_merged_away(Cx& cx) {
  // Nothing more is written from a window that merged away.
  secondary = true;
  if (ui::Window* win = live_window(cx.app())) win->close();
}

}  // namespace desktop::workspace
