// The window's part that owns its role and the files only the main window
// writes: whether it is the main window (the oldest open one, by its
// handle), whether its start has read tabs.json back (nothing is written
// before), and the placement waiting to be written half a second after the
// last move or resize. Its flows (window_files.cpp, merge_windows.cpp,
// drag_out.cpp) write tabs.json and window.json, put the saved tabs back
// after their machines' check (at the start, and the last closed tab),
// close the window with the role handed on, merge every window's tabs into
// the main one, and move a tab dragged out of the strip into another
// window. They move tabs as the tabs' own flows do, so what they ask of
// the window is the tabs' interface and `FilesWindow`'s own asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/ui/app.h"
#include "desktop/ui/task.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/placement.h"
#include "desktop/workspace/restore_check.h"
#include "desktop/workspace/saved_tabs.h"
#include "desktop/workspace/window_faces.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::workspace {

class WindowCards;
class WindowFiles;
class Workspace;
struct WorkspaceOptions;

class WindowFiles {
 public:
  explicit WindowFiles(PartReach<FilesWindow> reach) : reach_(reach) {}

  // The window takes its place among the open ones (the first is the main
  // window) and leaves it when its record goes.
  void claim_role(ui::App& app, uint64_t window, ui::WeakEntity<Workspace> workspace);
  void release_role(ui::App& app);
  // The window's handle, from its claim on.
  uint64_t window() const { return window_; }
  // Not the main window: writes neither tabs.json nor window.json.
  bool secondary() const { return secondary_; }
  // The start has read tabs.json back (or found none): files are written.
  bool keeps_files() const { return saving_enabled_; }
  void enable_saving() { saving_enabled_ = true; }

  // tabs.json, when this is the main window and its start has read the
  // file back; window.json with the placement waiting; both.
  void save_tabs(const TabList& tabs) const;
  void save_placement_now() const;
  void save_files(const TabList& tabs) const;
  // The window moved or resized: the placement waits to be written, half
  // a second after the last change; false when it was already waiting.
  bool note_placement(Placement placement);
  void placement_moved(Placement placement, WorkspaceCx& cx);

  // The saved tabs' sessions checked on their machines, then what is left
  // of them put back (else `session` opened), and saved: the start's.
  void reopen_saved(FilesWindow& win, SavedTabs saved, std::string session, WorkspaceCx& cx);
  // The last closed tab, without the sessions that ended since ("That
  // tab's sessions have ended" when none is left); and its check's answer.
  void reopen_tab(FilesWindow& win, WorkspaceCx& cx);
  void finish_reopen_tab(FilesWindow& win, RestoreCheckResult result, SavedTabs saved,
                         WorkspaceCx& cx);

  // The window closes, and the next one (if any) takes the role and writes
  // its tabs at once; the last window closes its active tab instead.
  void close_window(FilesWindow& win, WorkspaceCx& cx);
  // Merge All Windows: every other window's tabs that a saved form makes
  // again move into the main window, which saves them; the other windows
  // close (`reach`: a window's files' interface).
  static void merge_windows(ui::App& app, PartReach<FilesWindow> reach);
  // A tab released outside the strip (`position` in the window): into the
  // window under it, else into a window of its own.
  void drag_tab_out(FilesWindow& win, size_t index, ui::Point position, WorkspaceCx& cx);

 private:
  // What a check of saved tabs hands its machines' answer to; a check that
  // gives no answer at all counts as every machine keeping its panes.
  using Checked = void (*)(FilesWindow&, RestoreCheckResult, SavedTabs, std::string, WorkspaceCx&);
  void check_saved_tabs(FilesWindow& win, SavedTabs saved, std::string session, Checked then,
                        WorkspaceCx& cx);
  void on_saved_tabs_checked(FilesWindow& win, RestoreCheckResult result, SavedTabs saved,
                             std::string session, WorkspaceCx& cx);
  // A window whose tabs merged into another: nothing more is written from
  // it, and it closes.
  void close_merged_away(FilesWindow& win, WorkspaceCx& cx);

  PartReach<FilesWindow> reach_;
  uint64_t window_ = 0;
  bool secondary_ = false;
  bool saving_enabled_ = false;
  std::optional<Placement> pending_placement_;
  ui::Task placement_timer_;
};

}  // namespace desktop::workspace
