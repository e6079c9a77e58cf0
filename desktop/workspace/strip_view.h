// The two strips of the window: the tab strip (the title bar's content) and
// a pane's bar of tmux windows (UI mode). Both show as many items as fit
// (strip_layout.h); the hidden ones stay laid out but invisible (a pane
// bar's only until their widths are known).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// What a dragged tab carries.
struct DraggedTab {
  std::string title;
  size_t index = 0;
};

// A tab's title, its machine dot and its tooltip.
struct TabTitle {
  std::string text;
  bool dot = false;
  size_t dot_slot = 0;  // the machine's colour among the palette's six
  std::string tooltip;
};
TabTitle tab_title(const Workspace& w, const Tab& tab, ui::App& app);

// The window's nested part that draws its strips (strip_view.cpp,
// pane_menu.cpp): it reads the record, records only where it laid things
// out (in the strip's part, window_strip.h) and hands its clicks back to
// the window (a pane bar's as values, pane_bar_clicks.h).
struct Workspace::StripDrawing {
  // The tab strip: the title bar's content.
  static ui::AnyElement render_tab_strip(const Workspace& w, ui::Window& window, Cx& cx);
  // The card of every tab ("tab-list"), over the window while the strip's
  // list button holds it open: a row switches to its tab, "✕" closes it.
  static ui::AnyElement render_tab_list(const Workspace& w, Cx& cx);
  // The list of every window of a pane, under its bar's "N more" while
  // `window_list` is open for it ("pane-window-list"); none otherwise.
  static std::optional<ui::AnyElement> render_window_list(const Workspace& w, ui::Window& window,
                                                          Cx& cx);
  // The menu of a pane bar too narrow for its controls ("pane-menu-list"),
  // under its "⋯" while `pane_menu` is open for it; none otherwise.
  static std::optional<ui::AnyElement> render_pane_menu(const Workspace& w, ui::Window& window,
                                                        Cx& cx);
  // A key while the tab list, a window list or a pane menu (by its holder's
  // name) holds the keyboard: ui::ListKeys over its rows, the row picked
  // as a click on it would; true when the key moved or picked.
  static bool list_key(Workspace& w, std::string_view holder, const ui::KeyDownEvent& e, Cx& cx);
  static bool pane_menu_key(Workspace& w, const ui::KeyDownEvent& e, Cx& cx);
  // The keys over rows `labels`, named `keys` where rows may come and go
  // while the list is open (the list's own row `current` is where the
  // highlight starts): the highlight moved, or `pick` run on the row.
  static bool keyed_rows(Workspace& w, const std::vector<std::string>& labels,
                         const std::vector<std::string>& keys, std::optional<size_t> current,
                         const ui::KeyDownEvent& e, const std::function<void(size_t)>& pick,
                         Cx& cx);
  // A share pane's bar: shown in UI mode, in a tab of several panes, or
  // while its session has an agent; none otherwise.
  static std::optional<ui::AnyElement> render_pane_bar(const Workspace& w, const TermPane& pane,
                                                       ui::Window& window, Cx& cx);
  // A local shell's bar (in UI mode, or in a tab of several panes): ">_"
  // and its title, a new shell to the right or below, and its close.
  static std::optional<ui::AnyElement> render_shell_bar(const Workspace& w, const TermPane& pane,
                                                        ui::Window& window, Cx& cx);

  // The strip's and a pane bar's pieces.
  static ui::Div strip_tab(const Workspace& w, Cx& cx, const theme::Palette& p, ui::Hsla scheme_bg,
                           ui::Hsla scheme_fg, size_t i, bool is_hidden);
  static ui::Div strip_more_button(const Workspace& w, Cx& cx, const theme::Palette& p,
                                   const std::vector<size_t>& hidden);
  static ui::Div strip_left(const Workspace& w, Cx& cx, const theme::Palette& p);
  static ui::Div strip_right(const Workspace& w, Cx& cx, const theme::Palette& p);
  static bool window_waits(const Workspace& w, const TermPane& pane, int64_t index);
  static void window_marks(const Workspace& w, const TermPane& pane, const records::WindowInfo& win,
                           const std::string& where, const theme::Palette& p, ui::Div& row);
  static void window_tab_parts(const Workspace& w, const TermPane& pane,
                               const records::WindowInfo& win, ui::Hsla tone,
                               const theme::Palette& p, ui::Div& el);
  static std::vector<std::string> window_keys(const Workspace& w, const TermPane& pane,
                                              std::optional<size_t>& active, bool& badged);
  static float strip_room(const Workspace& w, const TermPane& pane, bool with_plus);
  static ui::Div window_strip(const Workspace& w, const TermPane& pane, bool with_plus, Cx& cx);
};

inline constexpr float kPaneBarHeight = 30;

// The card a pane bar's pop-up (window list, menu) is drawn in: under its
// button at `left`, `width` wide, taking the presses made on it.
ui::Div pane_popup_card(const char* id, float left, float top, float width,
                        const theme::Palette& p);
// Whether a share pane's bar shows: in UI mode, in a tab of several panes,
// or while its session has an agent.
bool pane_bar_shown(bool ui_mode, bool several, size_t agents);
// The agents of the pane's session, as its machine last reported them.
std::vector<const records::AgentPane*> session_agents(const Workspace& w, const TermPane& pane);
std::vector<const records::AgentPane*> session_agents(const sidebar::AgentList* machine_agents,
                                                      const TermPane& pane);
// An agent's button on the bar of a pane showing chat: "claude 3 · title",
// the title cut to its first 24 characters.
std::string chat_agent_label(const records::AgentPane& agent);
// The agent at work in the pane's current window (its active one, else the
// window of the session's first agent): the first of `agents` there whose
// state is "working" with no question open; none otherwise.
const records::AgentPane* working_agent(const std::vector<const records::AgentPane*>& agents,
                                        const std::vector<records::WindowInfo>& windows);

}  // namespace desktop::workspace
