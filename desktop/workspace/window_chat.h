// The window's part that owns chat mode: the agents shown as chat, by
// (machine, agent id). Its flows (chat_mode.cpp) keep each pane of the
// active tab showing its agent's chat while that agent is in the set and
// its terminal otherwise, change the set on the user's word, and lay a
// subagent's conversation over a pane until its back button. What they
// need of the window comes through `ChatWindow`; the pane bars and the
// tests read the set through this face.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/sidebar/agent_map.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core
namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

class MachineStates;
class WindowChat;
class WindowTabs;
struct Tab;
struct TermPane;

class WindowChat {
 public:
  using Key = std::pair<std::string, std::string>;

  explicit WindowChat(PartReach<ChatWindow> reach) : reach_(reach) {}

  // The agents shown as chat, by ("local" or "remote:<slug>", agent id).
  const std::set<Key>& shown() const { return shown_; }
  // The set emptied: each pane shows its terminal again from the next frame
  // of its tab.
  void clear() { shown_.clear(); }

  // The focused share pane, or a pane of the active tab (the pane bar's
  // switch, which makes it the focused one), between its terminal and its
  // agent's chat: the agent's key enters or leaves the set. A pane whose
  // agents are not known yet has its tab's sessions read again instead.
  void toggle_focused(ChatWindow& win, WorkspaceCx& cx);
  void toggle_pane(ChatWindow& win, uint32_t pane_id, WorkspaceCx& cx);
  // The pane bar's agent picker: that agent of the pane's session shown as
  // chat in the pane, and its agent from then on.
  void show_agent(ChatWindow& win, uint32_t pane_id, const std::string& agent_id, WorkspaceCx& cx);
  // The chat's Open terminal: its agent's key leaves the set.
  void leave(ChatWindow& win, uint32_t pane_id, WorkspaceCx& cx);
  // Every frame: each pane of the active tab shows the chat of its current
  // agent while that agent's key is in the set, and its terminal otherwise;
  // a view for another agent is replaced. A view built or dropped in the
  // focused pane hands it the keyboard.
  void sync(ChatWindow& win, ui::Window& window, WorkspaceCx& cx);

  // A subagent row, once the window has gone to the row's window: when the
  // machine's share reads subagents' conversations, shows the subagent's
  // over the focused pane if that pane shows the row's session; the back
  // button empties it.
  void open_subagent(ChatWindow& win, const sidebar::WindowKey& row, const std::string& agent_pane,
                     const std::string& subagent, const std::string& type, WorkspaceCx& cx);
  void close_subagent(ChatWindow& win, uint32_t pane_id, WorkspaceCx& cx);

 private:
  PartReach<ChatWindow> reach_;
  std::set<Key> shown_;
};

}  // namespace desktop::workspace
