// Chat mode of panes: a share pane shows its agent's chat in place of its
// terminal while (machine, agent id) is in the window's chat-mode set. The
// set changes on the user's word only; every frame the active tab's panes
// are brought in line with it, so a pane follows its agent as it changes,
// appears or goes. A subagent's conversation, opened from its sidebar row,
// lies over a pane until its back button.
#include "desktop/chat/chat_view.h"
#include "desktop/sidebar/agent_map.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

// Keeps each pane's chat view in line with a set of (machine, agent id) keys. The user's actions
// change the set and then call sync, which works out the current agent of the active tab's panes
// and builds, replaces or drops their views. The set outlives the views, so an agent that goes and
// comes back gets its chat again. A subagent's conversation is held apart from this, in a slot of
// its own on the pane that sync doesn't touch.
std::string machine_key(const SavedTarget& t) {
  // The prefix keeps a remote machine whose slug is "local" apart from this computer.
  if (auto* r = std::get_if<RemoteTarget>(&t)) return "remote:" + r->slug;
  return "local";
}

// The pointer leads into the tab's own list, so it must not be kept across a change of the panes.
TermPane* chat_pane_in(Tab& tab, uint32_t id) {
  for (auto& p : tab.panes)
    if (p.id == id) return &p;
  return nullptr;
}

// The user's pick wins while that agent is still listed, then the agent in the session's active
// window, then the first one. With %1 in window 0, %4 in window 2 and window 2 active, the result
// is %4; with %1 picked it is %1. Null only when there are no agents.
const records::AgentPane* current_of(const std::vector<const records::AgentPane*>& agents,
                                     const TermPane& pane) {
  if (agents.empty()) return nullptr;
  if (pane.picked_agent)
    for (const records::AgentPane* a : agents)
      if (a->id == *pane.picked_agent) return a;
  for (const auto& win : pane.windows) {
    if (!win.active) continue;
    for (const records::AgentPane* a : agents)
      if (a->window == win.index) return a;
    // Only the first active window counts; if no agent runs there, the first agent is taken.
    break;
  }
  return agents.front();
}

const records::AgentPane* current_agent(const ChatWindow& win, const TermPane& pane) {
  return current_of(session_agents(win.machine_agents(machine_target_of(pane.target)), pane), pane);
}

}  // namespace

// The same choice as for sync, for callers that hold the workspace rather than the window's
// interface.
const records::AgentPane* pane_current_agent(const Workspace& w, const TermPane& pane) {
  return current_of(session_agents(w, pane), pane);
}

void WindowChat::toggle_focused(ChatWindow& win, WorkspaceCx& cx) {
  if (TermPane* pane = win.tab_list().focused_pane()) toggle_pane(win, pane->id, cx);
}

// Flips the chat of the pane's current agent, not of the pane: another pane on the same machine
// with the same current agent follows. Only panes of the active tab are found, and a local shell
// has no chat.
void WindowChat::toggle_pane(ChatWindow& win, uint32_t pane_id, WorkspaceCx& cx) {
  Tab* tab = win.tab_list().active_term_tab();
  TermPane* pane = tab ? chat_pane_in(*tab, pane_id) : nullptr;
  if (!pane || pane->local_shell) return;
  const records::AgentPane* agent = current_agent(win, *pane);
  if (!agent) {
    // Its agents may not be known yet: read them, and the user asks again.
    win.refresh_tab_sessions(cx);
    return;
  }
  Key key{machine_key(pane->target), agent->id};
  // erase returns how many keys it removed, so zero means the chat was off and is now turned on.
  // The key is moved from only after that lookup.
  if (!shown_.erase(key)) shown_.insert(std::move(key));
  // Set before sync, which gives the keyboard to the focused pane when its view changes.
  if (tab->focused != pane_id) {
    tab->focused = pane_id;
    win.save_tabs();
  }
  if (ui::Window* w = win.live_window(cx.app())) sync(win, *w, cx);
  cx.notify();
}

// Unlike the toggle this only turns a chat on, and asking twice changes nothing. The pick is
// stored before sync because it decides which agent is current there.
void WindowChat::show_agent(ChatWindow& win, uint32_t pane_id, const std::string& agent_id,
                            WorkspaceCx& cx) {
  Tab* tab = win.tab_list().active_term_tab();
  TermPane* pane = tab ? chat_pane_in(*tab, pane_id) : nullptr;
  if (!pane || pane->local_shell) return;
  // The chat shown before keeps its key: showing that agent again goes
  // straight to its chat.
  pane->picked_agent = agent_id;
  shown_.insert({machine_key(pane->target), agent_id});
  if (ui::Window* w = win.live_window(cx.app())) sync(win, *w, cx);
  cx.notify();
}

// Looks through all tabs, since the pane may no longer be in the active one. The key comes from
// the chat on show and not from the current agent, which may have changed since the view was
// built.
void WindowChat::leave(ChatWindow& win, uint32_t pane_id, WorkspaceCx& cx) {
  for (auto& t : win.tab_list().all())
    for (auto& pane : t.panes)
      if (pane.id == pane_id && pane.chat)
        shown_.erase({machine_key(pane.target), pane.chat->read(cx.app()).pane()});
  if (ui::Window* w = win.live_window(cx.app())) sync(win, *w, cx);
  cx.notify();
}

// If a pane shows the chat of %1 and its current agent becomes %3, the view is replaced when %3 is
// in the set and dropped when it isn't. %1 keeps its key either way.
void WindowChat::sync(ChatWindow& window, ui::Window& win, WorkspaceCx& cx) {
  Tab* tab = window.tab_list().active_term_tab();
  if (!tab) return;
  // Planned first, applied after: building a view must not run while the
  // panes are walked.
  struct Step {
    uint32_t pane = 0;
    SavedTarget target;
    std::optional<records::AgentPane> build;  // none: drop the view
  };
  std::vector<Step> plan;
  for (const auto& pane : tab->panes) {
    if (pane.local_shell) continue;
    const records::AgentPane* current = current_agent(window, pane);
    const records::AgentPane* wanted =
        current && shown_.contains({machine_key(pane.target), current->id}) ? current : nullptr;
    if (pane.chat) {
      // The right chat is already there; building it anew would throw away the view and what it
      // holds.
      if (wanted && wanted->id == pane.chat->read(cx.app()).pane()) continue;
      plan.push_back({pane.id, pane.target,
                      wanted ? std::optional<records::AgentPane>(*wanted) : std::nullopt});
    } else if (wanted) {
      plan.push_back({pane.id, pane.target, *wanted});
    }
  }
  const uint32_t focused = tab->focused;
  for (auto& step : plan) {
    std::optional<ui::Entity<chat::ChatView>> view;
    ui::Subscription events;
    if (step.build) {
      auto version = window.machine_states().version_of(window.found_share(), step.target);
      chat::ChatViewOptions o;
      // When the share's version isn't known, both options stay false: the chat can be read but
      // not written in, and has no live stream.
      o.can_send = version && version->chat >= 2;
      o.live_stream = version && version->streamWs != 0;
      // Copied first, because the record is moved from in the same call that takes the id, and the
      // order in which arguments are evaluated isn't fixed.
      std::string id = step.build->id;
      view = chat::ChatView::make_agent(win, cx.app(), window.options_connector(step.target), id,
                                        std::move(*step.build), o);
      uint32_t pane_id = step.pane;
      events = cx.subscribe<chat::OpenTerminal>(
          *view,
          [pane_id, reach = reach_](Workspace& w, const chat::OpenTerminal&, WorkspaceCx& c) {
            ChatWindow& back = reach(w);
            back.chat().leave(back, pane_id, c);
          });
    }
    // Looked up again by id after the view was built. If the pane has gone, the new view and its
    // subscription end with this round of the loop.
    TermPane* pane = chat_pane_in(*tab, step.pane);
    if (!pane) continue;
    pane->chat = std::move(view);
    // Replaced together with the view, so no subscription to the old chat stays; for a dropped
    // view this stores an empty one.
    pane->chat_events = std::move(events);
    if (pane->id != focused) continue;
    // The focused pane's keyboard goes to what it shows now, unless a card
    // holds it.
    ui::Window* w = &win;
    // Runs after the current update, so a card opened in the meantime still keeps the keyboard.
    // The weak handle doesn't keep a view alive that has been replaced by then.
    if (pane->chat)
      cx.defer([w, v = pane->chat->downgrade(), reach = reach_](Workspace& self, WorkspaceCx& c) {
        if (reach(self).card_holds_keyboard(*w, c.app())) return;
        v.update(c.app(),
                 [&](chat::ChatView& cv, chat::ChatView::Cx& vc) { cv.focus_message_box(*w, vc); });
      });
    else
      cx.defer([w, h = pane->terminal.read(cx.app()).focus_handle(), reach = reach_](
                   Workspace& self, WorkspaceCx& c) {
        if (!reach(self).card_holds_keyboard(*w, c.app())) w->focus(h);
      });
  }
}

// Does nothing unless the share's version offers subagent chats, both ids are given, and the
// focused pane already shows the row's session on the row's machine. It never switches tab or
// session to get there.
void WindowChat::open_subagent(ChatWindow& window, const sidebar::WindowKey& row,
                               const std::string& agent_pane, const std::string& subagent,
                               const std::string& type, WorkspaceCx& cx) {
  SavedTarget target = saved_target_of(row.machine);
  auto version = window.machine_states().version_of(window.found_share(), target);
  if (!version || version->chatSubagents == 0 || agent_pane.empty() || subagent.empty()) return;
  ui::Window* win = window.live_window(cx.app());
  Tab* tab = window.tab_list().active_term_tab();
  TermPane* pane = window.tab_list().focused_pane();
  if (!win || !tab || !pane || pane->local_shell || pane->target != target ||
      pane->session != row.session)
    return;
  const auto& world = window.agent_world();
  const records::AgentPane* shown =
      sidebar::find_window_agent(world, row.machine, row.session, row.window);
  chat::ChatViewOptions o;
  o.live_stream = version->streamWs != 0;
  SubagentChat slot;
  // Agent and subagent together, as in "%1/abc" for agent %1 and subagent abc.
  slot.key = agent_pane + "/" + subagent;
  // The agent found in the row's window, which may be another than agent_pane; empty when the
  // window has none.
  slot.agent_pane = shown ? shown->id : "";
  slot.name = sidebar::session_agent_details(world, row.machine, agent_pane);
  slot.title = type;
  slot.view = chat::ChatView::make_subagent(*win, cx.app(), window.options_connector(target),
                                            agent_pane, subagent, o);
  // Replaces a subagent chat already open on this pane. The pane's own chat or terminal stays
  // beneath it.
  pane->subagent_chat = std::move(slot);
  cx.notify();
}

void WindowChat::close_subagent(ChatWindow& window, uint32_t pane_id, WorkspaceCx& cx) {
  Tab* tab = window.tab_list().active_term_tab();
  if (!tab) return;
  for (auto& pane : tab->panes) {
    // A pane without an open subagent chat is passed over, so closing twice neither moves the
    // keyboard nor redraws.
    if (pane.id != pane_id || !pane.subagent_chat) continue;
    pane.subagent_chat.reset();
    if (ui::Window* win = window.live_window(cx.app())) {
      // The keyboard returns to what lay beneath: the message box of the agent's chat if there is
      // one, otherwise the terminal.
      if (pane.chat)
        pane.chat->update(cx.app(), [&](chat::ChatView& v, chat::ChatView::Cx& vc) {
          v.focus_message_box(*win, vc);
        });
      else
        pane.terminal.update(cx.app(),
                             [&](terminal::TerminalView& v, ui::Context<terminal::TerminalView>&) {
                               win->focus(v.focus_handle());
                             });
    }
    cx.notify();
    return;
  }
}

}  // namespace desktop::workspace
