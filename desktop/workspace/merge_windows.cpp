// Merge All Windows: the tabs of every other window move into the main
// window (those a saved form makes again; a local shell's stays behind
// with its window), which saves them, and the other windows close.
#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowFiles::merge_windows(ui::App& app, PartReach<FilesWindow> reach) {
  auto open = open_workspaces(app);
  if (open.size() < 2) return;
  // The main window: the first that is not secondary, else the first.
  size_t main = 0;
  for (size_t i = 0; i < open.size(); ++i)
    if (!open[i].second.update(
            app, [&](Workspace& w, WorkspaceCx&) { return reach(w).files().secondary(); })) {
      main = i;
      break;
    }
  SavedTabs moved;
  moved.active = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    if (i == main) continue;
    SavedTabs theirs = open[i].second.update(
        app, [&](Workspace& w, WorkspaceCx&) { return reach(w).tab_list().to_saved(); });
    for (auto& t : theirs.tabs) moved.tabs.push_back(std::move(t));
  }
  open[main].second.update(app, [&](Workspace& w, WorkspaceCx& cx) {
    FilesWindow& win = reach(w);
    // The first tab moved in becomes the active one.
    if (!moved.tabs.empty()) win.tabs().open_saved(win, moved, cx);
    win.save_tabs();
    cx.notify();
  });
  for (size_t i = 0; i < open.size(); ++i) {
    if (i == main) continue;
    open[i].second.update(app, [&](Workspace& w, WorkspaceCx& cx) {
      FilesWindow& win = reach(w);
      win.files().close_merged_away(win, cx);
    });
  }
}

void WindowFiles::close_merged_away(FilesWindow& win, WorkspaceCx& cx) {
  // Nothing more is written from a window that merged away.
  secondary_ = true;
  if (ui::Window* w = win.live_window(cx.app())) w->close();
}

}  // namespace desktop::workspace
