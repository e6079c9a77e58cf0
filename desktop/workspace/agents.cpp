// Every machine's agents in the window: their refresh (the lists go to
// the agents' part, window_agents.h, which keeps only a changed one), what
// the part's lookups ask of the window, and the sidebar's agent actions: letting a worker go,
// setting its role, and the note that tells how it went.
#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/graph/tab.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/session_fold.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using sidebar::MachineTarget;
using Agents = std::vector<records::AgentPane>;

constexpr auto kRefocusWithin = std::chrono::milliseconds(400);

// A failure note prints the error with its causes: "text: cause: cause".
std::string error_text(const base::Error& e) {
  return e.text();
}

boost::asio::awaitable<base::Result<Agents>> agents_on(terminal::Connector connector) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_agents(std::move(*c));
  co_return co_await std::move(op);
}

}  // namespace

std::optional<std::string> Workspace::this_slug() const {
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (!f || f->share.version.slug.empty()) return std::nullopt;
  return f->share.version.slug;
}

const std::vector<records::WindowInfo>* Workspace::stored_windows(const MachineTarget& m,
                                                                  std::string_view session) const {
  SavedTarget t = saved_target_of(m);
  for (const auto& sw : window_poll.session_windows())
    if (sw.target == t && sw.session == session) return &sw.windows;
  return nullptr;
}

const std::vector<records::WindowInfo>* Workspace::listed_windows(const MachineTarget& m,
                                                                  std::string_view session) const {
  SavedTarget t = saved_target_of(m);
  if (is_session_folded(folded_sessions_seen, t, std::string(session))) return nullptr;
  auto focused = focused_pane_target();
  const TermPane* fp = const_cast<Workspace*>(this)->focused_pane();
  if (focused && focused->first == t && focused->second == session && fp && !fp->windows.empty())
    return &fp->windows;
  return stored_windows(m, session);
}

void Workspace::agents_changed(Cx& cx) {
  WorkspaceTabHost host(*this, cx);
  view_tabs.push_graph_data(host);
}

bool Workspace::roles_allowed(const MachineTarget& machine) const {
  if (machine.local) {
    const auto* f = std::get_if<ShareFound>(&local_share);
    return f && f->share.version.adoptBrief != 0;
  }
  const auto* version = machine_answers.last_version(saved_target_of(machine));
  return version && version->adoptBrief != 0;
}

void Workspace::refresh_local_agents(Cx& cx) {
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (!f) return;
  core::ShareClient client = core::loopback_client(f->share.record);
  run_net_task(
      cx,
      [client]() -> boost::asio::awaitable<base::Result<Agents>> {
        auto op = core::get_agents(client);
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<Agents>> v, Cx& c) {
        if (v) w.agent_lists.apply_local(w, std::move(*v), c);
      });
}

void Workspace::refresh_machine_agents(const MachineTarget& machine, Cx& cx) {
  if (machine.local) {
    refresh_local_agents(cx);
    return;
  }
  auto connector = connector_of(saved_target_of(machine));
  if (!connector) return;
  run_net_task(
      cx, [connector = *connector] { return agents_on(connector); },
      [machine](Workspace& w, std::optional<base::Result<Agents>> v, Cx& c) {
        // A failure keeps the machine's last list.
        if (v && *v) w.agent_lists.apply(w, machine, std::move(**v), c);
      });
}

void Workspace::refresh_all_machine_agents(bool asked, Cx& cx) {
  if (!asked) return;
  // A graph tab draws every machine's agents; else only the machines the
  // sidebar shows are asked (a pane's machine is asked with its tab,
  // refresh_tab_sessions).
  bool graph_shown = std::ranges::any_of(
      tabs, [](const Tab& t) { return content_as<graph::GraphTab>(t) != nullptr; });
  for (const auto& m : sidebar::reachable_account_machines(account.machines(), this_slug())) {
    auto listed = std::ranges::find(account.machines(), m.slug, &records::Machine::slug);
    if (!graph_shown && listed != account.machines().end() &&
        !sidebar_shows_machine(*listed, cx.app()))
      continue;
    refresh_machine_agents(m, cx);
  }
}

void Workspace::running_redraw_tick(Cx& cx) {
  if (agent_lists.any_subagent_running()) cx.notify();
}

void Workspace::show_sidebar_note(std::string text, bool success, Cx& cx) {
  auto timer = cx.timer(success ? options.note_period : options.failure_note_period,
                        [text](Workspace& w, Cx& c) {
                          if (w.window_sidebar.clear_note(text)) c.notify();
                        });
  window_sidebar.set_note(std::move(text), success, std::move(timer));
  cx.notify();
}

void Workspace::release_worker(const MachineTarget& machine, const std::string& pane,
                               const std::string& name, const MachineTarget& second, Cx& cx) {
  show_sidebar_note(fmt::format("Letting {} go\u2026", name), true, cx);
  auto connector = connector_of(saved_target_of(machine));
  auto done = [machine, second, name](Workspace& w, std::optional<base::Result<records::Adopted>> v,
                                      Cx& c) {
    if (!v) return;
    if (*v)
      w.show_sidebar_note(fmt::format("{} is no one's worker now.", name), true, c);
    else
      w.show_sidebar_note(fmt::format("{} was not let go: {}", name, error_text(v->error())), false,
                          c);
    w.refresh_machine_agents(machine, c);
    if (!(second == machine)) w.refresh_machine_agents(second, c);
  };
  if (!connector) {
    done(*this, base::Result<records::Adopted>(base::fail("qv is not running")), cx);
    return;
  }
  run_net_task(
      cx,
      [connector = *connector, pane]() -> boost::asio::awaitable<base::Result<records::Adopted>> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::post_orch_release(std::move(*c), pane);
        co_return co_await std::move(op);
      },
      std::move(done));
}

void Workspace::begin_role_edit(const MachineTarget& machine, const std::string& session,
                                int64_t window, Cx& cx) {
  if (cards.rename()) cards.close_rename_card(*this, cx);
  const auto& world = agent_world();
  const records::AgentPane* a = sidebar::find_window_agent(world, machine, session, window);
  if (!a) return;
  sidebar::PaneAddress addr = sidebar::orch_pane_address(world, machine, *a);
  if (!roles_allowed(addr.machine)) return;
  open_role_field(addr.machine, addr.pane, sidebar::session_agent_details(world, machine, a->id),
                  a->orch ? a->orch->about : std::string(), cx);
}

void Workspace::open_role_field(const MachineTarget& machine, const std::string& pane,
                                const std::string& name, const std::string& initial, Cx& cx) {
  ui::Window* win = live_window(cx.app());
  if (!win) return;
  window_sidebar.take_role_edit();
  RoleEdit edit{
      machine,
      pane,
      name,
      ui::TextInput::make(*win, cx.app(),
                          fmt::format("Role for {} \u2014 Enter to save, Esc to skip", name)),
      {},
      initial,
      std::chrono::steady_clock::now()};
  edit.field.update(cx.app(), [&](ui::TextInput& in, auto& icx) { in.set_text(initial, icx); });
  edit.events =
      cx.subscribe<ui::InputEvent>(edit.field, [](Workspace& w, const ui::InputEvent& e, Cx& c) {
        const auto& open = w.window_sidebar.role_edit();
        if (!open) return;
        if (e.kind == ui::InputEvent::Kind::Enter) {
          auto text = sidebar::shorten_to_120(open->field.read(c.app()).text(), open->initial);
          w.set_agent_role(std::move(text), c);
        } else if (e.kind == ui::InputEvent::Kind::Blur) {
          if (std::chrono::steady_clock::now() - open->opened < kRefocusWithin) {
            // The press that opened it took the focus: it goes back.
            w.window_sidebar.hold_role_refocus(
                c.timer(std::chrono::milliseconds(0), [](Workspace& x, Cx& xc) {
                  ui::Window* win = x.live_window(xc.app());
                  const auto& field = x.window_sidebar.role_edit();
                  if (field && win) field->field.read(xc.app()).focus_handle().focus(*win);
                }));
            return;
          }
          w.set_agent_role(std::nullopt, c);
        }
      });
  edit.field.read(cx.app()).focus_handle().focus(*win);
  window_sidebar.open_role_edit(std::move(edit));
  cx.notify();
}

void Workspace::set_agent_role(std::optional<std::string> text, Cx& cx) {
  std::optional<RoleEdit> taken = window_sidebar.take_role_edit();
  if (!taken) return;
  RoleEdit edit = std::move(*taken);
  cx.notify();
  if (!text) {
    // The note that waited for the field gets its full time again.
    if (auto note = window_sidebar.note()) show_sidebar_note(note->first, note->second, cx);
    return;
  }
  show_sidebar_note(fmt::format("Setting {}'s role\u2026", edit.name), true, cx);
  auto connector = connector_of(saved_target_of(edit.machine));
  auto done = [machine = edit.machine, name = edit.name](
                  Workspace& w, std::optional<base::Result<std::string>> v, Cx& c) {
    if (!v) return;
    if (!*v)
      w.show_sidebar_note(fmt::format("{}'s role was not set: {}", name, error_text(v->error())),
                          false, c);
    else if (!(*v)->empty())
      w.show_sidebar_note(fmt::format("{}: {}", name, **v), true, c);
    else
      w.show_sidebar_note(fmt::format("{} has no role now", name), true, c);
    w.refresh_all_machine_agents(true, c);
    w.refresh_machine_agents(machine, c);
  };
  if (!connector) {
    done(*this, base::Result<std::string>(base::fail("qv is not running")), cx);
    return;
  }
  run_net_task(
      cx,
      [connector = *connector, pane = edit.pane,
       about = *text]() -> boost::asio::awaitable<base::Result<std::string>> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::post_orch_about(std::move(*c), pane, about);
        co_return co_await std::move(op);
      },
      std::move(done));
}

}  // namespace desktop::workspace
