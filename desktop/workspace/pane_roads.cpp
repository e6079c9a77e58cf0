/*
 * Chooses how a pane action is to be carried out, without carrying it out. The answer is a
 * `PaneRoad` value holding a kind and what that kind needs, such as a share action or tmux
 * arguments, and the caller runs it. The choice rests on the arguments alone, with no state kept
 * between calls. A default `PaneRoad` stands for an action that does nothing in that kind of pane.
 */
#include "desktop/workspace/pane_roads.h"

#include <algorithm>

namespace desktop::workspace {

namespace {

PaneRoad shell(std::string command) {
  PaneRoad r;
  r.kind = PaneRoad::Kind::Shell;
  r.command = std::move(command);
  return r;
}

// `flash` is set below for moves between tmux panes and left off for the other share actions.
PaneRoad share(std::string action, std::optional<records::Json> arg = std::nullopt,
               bool flash = false) {
  PaneRoad r;
  r.kind = PaneRoad::Kind::Share;
  r.action = std::move(action);
  r.arg = std::move(arg);
  r.flash = flash;
  return r;
}

PaneRoad of_kind(PaneRoad::Kind k, bool flash = false) {
  PaneRoad r;
  r.kind = k;
  r.flash = flash;
  return r;
}

PaneRoad mux(std::vector<std::string> args, bool flash) {
  PaneRoad r;
  r.kind = PaneRoad::Kind::Mux;
  r.mux = std::move(args);
  r.flash = flash;
  return r;
}

}  // namespace

PaneRoad pane_road(PaneAction action, PaneKind kind,
                   const std::vector<records::WindowInfo>& windows, size_t n, size_t tabs,
                   const std::string& view) {
  using A = PaneAction;
  using K = PaneRoad::Kind;
  if (kind == PaneKind::None) {
    // Resizing says why nothing happens, whatever the pane.
    if (action == A::ResizeLeft || action == A::ResizeRight || action == A::ResizeUp ||
        action == A::ResizeDown)
      return of_kind(K::NoResize);
    return {};
  }
  // When both are false the pane belongs to another machine, whose tmux can be reached only
  // through its share.
  bool local_shell = kind == PaneKind::LocalShell;
  bool here = kind == PaneKind::ThisMachine;
  switch (action) {
    case A::NextWindow:
      return local_shell ? PaneRoad{} : share("next-window");
    case A::PrevWindow:
      return local_shell ? PaneRoad{} : share("prev-window");
    case A::NewWindow:
      return local_shell ? shell("new-window") : share("new-window");
    case A::SplitRight:
      return local_shell ? shell("split-right") : share("split-right");
    case A::SplitDown:
      return local_shell ? shell("split-down") : share("split-down");
    case A::Zoom:
      return local_shell ? PaneRoad{} : share("zoom");
    case A::Goto: {
      if (local_shell) {
        // `n` counts from zero, so with 3 tabs the positions 0 to 2 are good and 3 does nothing.
        if (n >= tabs) return {};
        PaneRoad r = shell("goto-tab");
        r.tab = n;
        return r;
      }
      // The digit picks a position in the list; the window's own index is sent.
      if (n >= windows.size()) return {};
      // With windows indexed 1, 4 and 7, position 1 sends 4.
      return share("goto-window", records::Json(windows[n].index));
    }
    case A::NextPane:
      return local_shell ? shell("next-pane") : share("next-pane", std::nullopt, true);
    case A::PrevPane:
      return local_shell ? shell("prev-pane") : of_kind(K::PreviousPane, true);
    case A::PaneUp:
    case A::PaneLeft:
    case A::PaneDown:
    case A::PaneRight: {
      // Local shells and other machines' panes are walked in order, not by place: up and left mean
      // the one before, down and right the next.
      bool back = action == A::PaneUp || action == A::PaneLeft;
      if (local_shell) return shell(back ? "prev-pane" : "next-pane");
      if (here) {
        const char* flag = action == A::PaneUp     ? "-U"
                           : action == A::PaneDown ? "-D"
                           : action == A::PaneLeft ? "-L"
                                                   : "-R";
        // Here tmux itself finds the neighbour on that side of the view's active pane.
        return mux({"select-pane", "-t", view, flag}, true);
      }
      return back ? of_kind(K::PreviousPane, true) : share("next-pane", std::nullopt, true);
    }
    case A::ResizeLeft:
    case A::ResizeRight:
    case A::ResizeUp:
    case A::ResizeDown: {
      if (!here) return of_kind(K::NoResize);
      const char* flag = action == A::ResizeLeft    ? "-L"
                         : action == A::ResizeRight ? "-R"
                         : action == A::ResizeUp    ? "-U"
                                                    : "-D";
      bool sideways = action == A::ResizeLeft || action == A::ResizeRight;
      // A step is 4 columns sideways or 2 lines up and down. tmux takes the amount as text after
      // the direction.
      return mux({"resize-pane", "-t", view, flag, sideways ? "4" : "2"}, false);
    }
    case A::ClosePane:
      return local_shell ? shell("close-pane") : of_kind(K::ClosePreview);
    case A::RenameWindow:
      return local_shell ? PaneRoad{} : of_kind(K::Rename);
  }
  // Each case above returns, so this is reached only by a value outside the listed actions.
  return {};
}

std::optional<std::string> previous_pane(const std::vector<std::string>& panes,
                                         const std::optional<std::string>& active) {
  if (!active || panes.size() < 2) return std::nullopt;
  auto it = std::find(panes.begin(), panes.end(), *active);
  if (it == panes.end()) return std::nullopt;
  // Wraps at the start: of %1, %2, %3 with %1 active the answer is %3, and with %3 active it is
  // %2. Testing for the first entry keeps `it - 1` inside the list.
  return it == panes.begin() ? panes.back() : *(it - 1);
}

}  // namespace desktop::workspace
