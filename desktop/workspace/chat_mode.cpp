// Chat mode of panes: a share pane shows its agent's chat in place of its
// terminal while (machine, agent id) is in the window's chat-mode set. A
// subagent's conversation, opened from its sidebar row, lies over a pane
// until its back button.
#include "desktop/core/share/share_calls.h"
#include "desktop/sidebar/agent_map.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

std::string machine_key(const SavedTarget& t) {
  if (auto* r = std::get_if<RemoteTarget>(&t)) return "remote:" + r->slug;
  return "local";
}

struct PaneAgent {
  std::optional<records::AgentPane> agent;
  std::optional<records::VersionReply> version;
};

// The session's agents and the share's capabilities; the agent of the
// pane's active window, else the session's first.
boost::asio::awaitable<PaneAgent> find_pane_agent(terminal::Connector connector,
                                                  std::string session,
                                                  std::optional<int64_t> window,
                                                  std::optional<std::string> picked) {
  PaneAgent out;
  auto connect = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(connect);
  if (!client) co_return out;
  auto v = core::get_version(*client);
  base::Result<records::VersionReply> version = co_await std::move(v);
  if (version) out.version = std::move(*version);
  auto a = core::get_agents(*client);
  base::Result<std::vector<records::AgentPane>> agents = co_await std::move(a);
  if (!agents) co_return out;
  // The agent picked on the pane bar, while the session has it.
  for (auto& p : *agents)
    if (p.session == session && picked && p.id == *picked) {
      out.agent = p;
      co_return out;
    }
  for (auto& p : *agents)
    if (p.session == session && window && p.window == *window) {
      out.agent = p;
      co_return out;
    }
  for (auto& p : *agents)
    if (p.session == session) {
      out.agent = p;
      break;
    }
  co_return out;
}

}  // namespace

void Workspace::toggle_chat_view(Cx& cx) {
  if (TermPane* pane = focused_pane()) toggle_pane_chat(pane->id, cx);
}

void Workspace::toggle_pane_chat(uint32_t pane_id, Cx& cx) {
  Tab* tab = active_term_tab();
  TermPane* pane = nullptr;
  if (tab)
    for (auto& p : tab->panes)
      if (p.id == pane_id) pane = &p;
  if (!pane || pane->local_shell) return;
  if (tab->focused != pane_id) {
    tab->focused = pane_id;
    save_tabs();
  }
  if (pane->chat) return leave_pane_chat(pane->id, cx);
  std::optional<int64_t> window;
  for (const auto& w : pane->windows)
    if (w.active) window = w.index;
  uint32_t id = pane->id;
  run_net_task(
      cx,
      [connector = options.connector_for(pane->target), session = pane->session, window,
       picked = pane->picked_agent] { return find_pane_agent(connector, session, window, picked); },
      [id](Workspace& w, std::optional<PaneAgent> found, Cx& c) {
        if (!found || !found->agent) return;
        bool can_send = found->version && found->version->chat >= 2;
        bool stream = found->version && found->version->streamWs != 0;
        w.show_pane_chat(id, std::move(*found->agent), can_send, stream, c);
      });
}

void Workspace::open_window_as_chat(uint32_t pane_id, const std::string& agent_id, Cx& cx) {
  Tab* tab = active_term_tab();
  if (!tab) return;
  for (auto& pane : tab->panes) {
    if (pane.id != pane_id || pane.local_shell) continue;
    const auto* list = agent_map.agents_of(machine_target_of(pane.target));
    if (!list) return;
    for (const auto& a : *list) {
      if (a.id != agent_id || a.session != pane.session) continue;
      pane.picked_agent = agent_id;
      if (pane.chat && pane.chat->read(cx.app()).pane() == agent_id) return;
      // The chat shown before keeps its key: showing that agent again goes
      // straight to its chat.
      auto version = machine_version(pane.target);
      bool can_send = version && version->chat >= 2;
      bool stream = version && version->streamWs != 0;
      show_pane_chat(pane_id, a, can_send, stream, cx, tab->focused == pane_id);
      return;
    }
    return;
  }
}

void Workspace::show_pane_chat(uint32_t pane_id, records::AgentPane agent, bool can_send,
                               bool stream, Cx& cx, bool focus) {
  ui::Window* win = live_window(cx.app());
  if (!win || !active) return;
  for (auto& pane : tabs[*active].panes) {
    if (pane.id != pane_id) continue;
    chat_mode.insert({machine_key(pane.target), agent.id});
    chat::ChatViewOptions o;
    o.can_send = can_send;
    o.live_stream = stream;
    std::string id = agent.id;
    auto view = chat::ChatView::make_agent(*win, cx.app(), options.connector_for(pane.target), id,
                                           std::move(agent), o);
    pane.chat_events =
        cx.subscribe<chat::OpenTerminal>(view, [pane_id](Workspace& w, const chat::OpenTerminal&,
                                                         Cx& c) { w.leave_pane_chat(pane_id, c); });
    pane.chat = view;
    if (focus)
      view.update(cx.app(), [&](chat::ChatView& v, chat::ChatView::Cx& vc) {
        v.focus_message_box(*win, vc);
      });
    cx.notify();
    return;
  }
}

void Workspace::leave_pane_chat(uint32_t pane_id, Cx& cx) {
  for (auto& t : tabs)
    for (auto& pane : t.panes) {
      if (pane.id != pane_id || !pane.chat) continue;
      chat_mode.erase({machine_key(pane.target), pane.chat->read(cx.app()).pane()});
      pane.chat.reset();
      pane.chat_events = {};
      if (ui::Window* win = live_window(cx.app()))
        pane.terminal.update(cx.app(),
                             [&](terminal::TerminalView& v, ui::Context<terminal::TerminalView>&) {
                               win->focus(v.focus_handle);
                             });
      cx.notify();
    }
}

std::optional<records::VersionReply> Workspace::machine_version(const SavedTarget& target) const {
  if (std::holds_alternative<LocalTarget>(target))
    if (const auto* f = std::get_if<ShareFound>(&local_share)) return f->share.version;
  for (const auto& m : machines)
    if (m.target == target && m.version) return m.version;
  return std::nullopt;
}

void Workspace::open_subagent_chat(const sidebar::WindowKey& row, const std::string& agent_pane,
                                   const std::string& subagent, const std::string& type, Cx& cx) {
  SavedTarget target = saved_target_of(row.machine);
  goto_session_window(target, row.session, row.window, cx);
  auto version = machine_version(target);
  if (!version || version->chatSubagents == 0 || agent_pane.empty() || subagent.empty()) return;
  ui::Window* win = live_window(cx.app());
  Tab* tab = active_term_tab();
  TermPane* pane = focused_pane();
  if (!win || !tab || !pane || pane->local_shell || pane->target != target ||
      pane->session != row.session)
    return;
  const auto& world = agent_world();
  const records::AgentPane* shown =
      sidebar::find_window_agent(world, row.machine, row.session, row.window);
  chat::ChatViewOptions o;
  o.live_stream = version->streamWs != 0;
  SubagentChat slot;
  slot.key = agent_pane + "/" + subagent;
  slot.agent_pane = shown ? shown->id : "";
  slot.name = sidebar::session_agent_details(world, row.machine, agent_pane);
  slot.title = type;
  slot.view = chat::ChatView::make_subagent(*win, cx.app(), options.connector_for(target),
                                            agent_pane, subagent, o);
  pane->subagent_chat = std::move(slot);
  cx.notify();
}

void Workspace::close_subagent_chat(uint32_t pane_id, Cx& cx) {
  Tab* tab = active_term_tab();
  if (!tab) return;
  for (auto& pane : tab->panes) {
    if (pane.id != pane_id || !pane.subagent_chat) continue;
    pane.subagent_chat.reset();
    if (ui::Window* win = live_window(cx.app())) {
      if (pane.chat)
        pane.chat->update(cx.app(), [&](chat::ChatView& v, chat::ChatView::Cx& vc) {
          v.focus_message_box(*win, vc);
        });
      else
        pane.terminal.update(cx.app(),
                             [&](terminal::TerminalView& v, ui::Context<terminal::TerminalView>&) {
                               win->focus(v.focus_handle);
                             });
    }
    cx.notify();
    return;
  }
}

}  // namespace desktop::workspace
