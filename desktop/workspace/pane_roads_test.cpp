// The roads of the pane actions: action × pane kind, Goto positions against
// window indexes, and the previous pane.
#include "desktop/workspace/pane_roads.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

using A = PaneAction;
using K = PaneKind;
using R = PaneRoad::Kind;

// Builds one WindowInfo per index, in the order given, with the id made from the same number:
// index 5 gets id "@5". Goto cases can thus have gaps such as {0, 4, 7}, where a window's position
// in the list and its index differ.
std::vector<records::WindowInfo> windows(std::vector<int64_t> indexes) {
  std::vector<records::WindowInfo> out;
  for (auto i : indexes) out.push_back({.index = i, .id = "@" + std::to_string(i)});
  return out;
}

// What a road does, as one line: "share next-pane flash", "mux select-pane
// -t main__c -L flash", "shell goto-tab 2", ...
std::string text(const PaneRoad& r) {
  // Filled by the switch with a prefix per kind. Nothing returns at once, so a `flash` left set on
  // a Nothing road would not show in the text; for the other kinds it is appended at the end.
  std::string out;
  switch (r.kind) {
    case R::Nothing:
      return "nothing";
    case R::Shell:
      out = "shell " + r.command;
      // The tab number is printed for goto-tab alone, so the other shell commands compare equal
      // whatever `tab` holds.
      if (r.command == "goto-tab") out += " " + std::to_string(r.tab);
      break;
    case R::Mux:
      out = "mux";
      for (const auto& a : r.mux) out += " " + a;
      break;
    case R::Share:
      out = "share " + r.action;
      // An absent `arg` adds nothing, so a plain "share zoom" also states that no argument goes
      // with the action.
      if (r.arg) out += " " + r.arg->dump();
      break;
    case R::PreviousPane:
      out = "previous";
      break;
    case R::ClosePreview:
      out = "preview";
      break;
    case R::Rename:
      out = "rename";
      break;
    case R::NoResize:
      out = "no-resize";
      break;
  }
  if (r.flash) out += " flash";
  return out;
}

// One row per action and one expected text per pane kind. Goto has its own test, since its road
// depends on the windows and the tab count. Without a share record a pane of this machine takes
// the same roads as one of another machine: up and left become "previous", down and right become
// "share next-pane".
TEST(PaneRoads, EachActionForEachKindOfPane) {
  struct Case {
    A action;
    const char* shell;   // LocalShell
    const char* here;    // ThisMachine
    const char* no_rec;  // ThisMachineNoRecord
    const char* remote;  // OtherMachine
  };
  std::vector<Case> cases = {
      {A::NextWindow, "nothing", "share next-window", "share next-window", "share next-window"},
      {A::PrevWindow, "nothing", "share prev-window", "share prev-window", "share prev-window"},
      {A::NewWindow, "shell new-window", "share new-window", "share new-window",
       "share new-window"},
      {A::SplitRight, "shell split-right", "share split-right", "share split-right",
       "share split-right"},
      {A::SplitDown, "shell split-down", "share split-down", "share split-down",
       "share split-down"},
      {A::Zoom, "nothing", "share zoom", "share zoom", "share zoom"},
      {A::NextPane, "shell next-pane", "share next-pane flash", "share next-pane flash",
       "share next-pane flash"},
      {A::PrevPane, "shell prev-pane", "previous flash", "previous flash", "previous flash"},
      {A::PaneUp, "shell prev-pane", "mux select-pane -t main__c -U flash", "previous flash",
       "previous flash"},
      {A::PaneLeft, "shell prev-pane", "mux select-pane -t main__c -L flash", "previous flash",
       "previous flash"},
      {A::PaneDown, "shell next-pane", "mux select-pane -t main__c -D flash",
       "share next-pane flash", "share next-pane flash"},
      {A::PaneRight, "shell next-pane", "mux select-pane -t main__c -R flash",
       "share next-pane flash", "share next-pane flash"},
      {A::ResizeLeft, "no-resize", "mux resize-pane -t main__c -L 4", "no-resize", "no-resize"},
      {A::ResizeRight, "no-resize", "mux resize-pane -t main__c -R 4", "no-resize", "no-resize"},
      {A::ResizeUp, "no-resize", "mux resize-pane -t main__c -U 2", "no-resize", "no-resize"},
      {A::ResizeDown, "no-resize", "mux resize-pane -t main__c -D 2", "no-resize", "no-resize"},
      {A::ClosePane, "shell close-pane", "preview", "preview", "preview"},
      {A::RenameWindow, "nothing", "rename", "rename", "rename"},
  };
  auto ws = windows({0, 1});
  for (const auto& c : cases) {
    // Shows the action as its position in PaneAction when a check fails: 0 is NextWindow, 7 is
    // NextPane.
    SCOPED_TRACE(static_cast<int>(c.action));
    // A local shell is passed no windows and an empty view, and none of the texts expected of it
    // names either.
    EXPECT_EQ(text(pane_road(c.action, K::LocalShell, {}, 0, 3, "")), c.shell);
    EXPECT_EQ(text(pane_road(c.action, K::ThisMachine, ws, 0, 3, "main__c")), c.here);
    // Only the kind differs from the call above, so a changed road comes from the kind alone:
    // PaneLeft goes from "mux select-pane -t main__c -L flash" to "previous flash".
    EXPECT_EQ(text(pane_road(c.action, K::ThisMachineNoRecord, ws, 0, 3, "main__c")), c.no_rec);
    EXPECT_EQ(text(pane_road(c.action, K::OtherMachine, ws, 0, 3, "main__c")), c.remote);
    // No focused pane: nothing, but a resize says why.
    bool resize = c.action == A::ResizeLeft || c.action == A::ResizeRight ||
                  c.action == A::ResizeUp || c.action == A::ResizeDown;
    EXPECT_EQ(text(pane_road(c.action, K::None, ws, 0, 3, "")), resize ? "no-resize" : "nothing");
  }
}

// For a session pane `n` is a zero-based position among the windows, and the index of the window
// found there is sent: {0, 4, 7} with n = 2 sends 7. For a local shell `n` counts tabs instead,
// and the window list plays no part.
TEST(PaneRoads, GotoPicksAPositionAndSendsThatWindowsIndex) {
  struct Case {
    K kind;
    std::vector<int64_t> indexes;
    size_t n, tabs;
    std::string want;
  };
  // The first position past the end gives nothing: n = 3 with three windows, even though there are
  // 9 tabs, and n = 2 with two tabs.
  std::vector<Case> cases = {
      {K::ThisMachine, {1, 5}, 1, 1, "share goto-window 5"},
      {K::OtherMachine, {0, 4, 7}, 1, 1, "share goto-window 4"},
      {K::ThisMachine, {0, 4, 7}, 2, 1, "share goto-window 7"},
      {K::ThisMachine, {0, 1, 2}, 3, 9, "nothing"},
      {K::ThisMachine, {}, 0, 9, "nothing"},
      {K::LocalShell, {}, 2, 2, "nothing"},
      {K::LocalShell, {}, 2, 5, "shell goto-tab 2"},
      {K::LocalShell, {0, 1}, 0, 1, "shell goto-tab 0"},
      {K::None, {0, 1}, 0, 3, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " n=" + std::to_string(c.n));
    // The view "v" appears in no expected text, so a Goto that took the tmux road would fail here.
    EXPECT_EQ(text(pane_road(A::Goto, c.kind, windows(c.indexes), c.n, c.tabs, "v")), c.want);
  }
}

// The result is empty in three ways: no active pane, a single pane, or an active id that is not in
// the list, such as "%9" against "%1" and "%2".
TEST(PaneRoads, PreviousPane) {
  struct Case {
    std::vector<std::string> panes;
    std::optional<std::string> active;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {{"%1", "%2", "%3"}, "%2", "%1"},
      {{"%1", "%2", "%3"}, "%1", "%3"},  // from the first to the last
      {{"%1", "%2", "%3"}, "%3", "%2"},
      {{"%1", "%2"}, std::nullopt, std::nullopt},  // none active
      {{"%1"}, "%1", std::nullopt},                // one pane
      {{}, std::nullopt, std::nullopt},
      {{"%1", "%2"}, "%9", std::nullopt},  // the active one is not listed
  };
  for (const auto& c : cases) EXPECT_EQ(previous_pane(c.panes, c.active), c.want);
}

}  // namespace
}  // namespace desktop::workspace
