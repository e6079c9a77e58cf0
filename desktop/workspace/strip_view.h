// The two strips of the window: the tab strip (the title bar's content) and
// a pane's bar of tmux windows (UI mode). Both show as many items as fit
// (strip_layout.h); the hidden ones stay laid out but invisible (a pane
// bar's only until their widths are known).
#pragma once

#include <optional>
#include <string>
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
