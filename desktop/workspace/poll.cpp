// The window's poll and the pane actions: what the 3 s loop asks of the
// shares, and the requests the keys send (through the share, or through
// this machine's tmux on the share's socket). Tasks get copies of what they
// need; their answers come back as updates of the workspace.
#include <cstdlib>

#include "base/log.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using Windows = std::vector<records::WindowInfo>;

boost::asio::awaitable<base::Result<Windows>> windows_of(terminal::Connector connector,
                                                         std::string session,
                                                         std::optional<std::string> client) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_windows(std::move(*c), std::move(session), std::move(client));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Status> action_on(terminal::Connector connector, std::string session,
                                               std::string action, std::string client,
                                               std::optional<records::Json> arg) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::post_action(std::move(*c), std::move(session), std::move(action),
                              std::move(client), std::move(arg));
  co_return co_await std::move(op);
}

// tmux on the share's own server: the socket its version answer names.
std::optional<core::MuxTarget> share_mux(const LocalShareState& s) {
  const auto* f = std::get_if<ShareFound>(&s);
  if (!f || f->share.version.muxSocket.empty()) return std::nullopt;
  const char* bin = std::getenv("QUORVEL_TMUX_BIN");
  return core::MuxTarget{bin && *bin ? bin : "tmux", f->share.version.muxSocket};
}

}  // namespace

void Workspace::poll_tick(uint64_t n, bool window_active, Cx& cx) {
  // A window in the background asks nothing.
  if (!window_active) return;
  if (n % 10 == 5)
    if (Tab* t = active_term_tab())
      for (auto& p : t->panes) {
        const auto& session = p.terminal.read(cx.app()).session;
        if (session &&
            terminal::session_status(session).kind == terminal::SessionStatus::Kind::Failed)
          terminal::push_session_input(*session.shared(), terminal::input::Restart{});
      }
  refresh_local_sessions(cx);
  if (n % 20 == 0) {
    // Links are opened afresh now and then: a machine's address may move.
    std::lock_guard lock(machine_links->mu);
    machine_links->by_slug.clear();
  }
  refresh_tab_windows(cx);
}

void Workspace::refresh_local_sessions(Cx& cx) {
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (!f) return;
  core::ShareClient client = core::loopback_client(f->share.record);
  run_net_task(
      cx,
      [client]() -> boost::asio::awaitable<base::Result<std::vector<records::SessionInfo>>> {
        auto op = core::get_sessions(client);
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<std::vector<records::SessionInfo>>> v, Cx& c) {
        if (v && *v) {
          w.local_sessions = std::move(**v);
          return;
        }
        // The share may have gone: a record that no longer reads means so.
        if (!core::read_agent_record()) {
          w.local_share = ShareStopped{"qv stopped on this machine"};
          c.notify();
        }
      });
}

void Workspace::refresh_tab_windows(Cx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  for (const auto& p : t->panes) {
    if (p.local_shell) continue;
    uint32_t id = p.id;
    run_net_task(
        cx,
        [connector = options.connector_for(p.target), session = p.session, client = p.client_name] {
          return windows_of(connector, session, client);
        },
        [id](Workspace& w, std::optional<base::Result<Windows>> v, Cx& c) {
          if (!v || !*v) return;
          for (auto& tab : w.tabs)
            for (auto& pane : tab.panes)
              if (pane.id == id) {
                if (pane.windows.size() == (*v)->size() &&
                    std::equal(pane.windows.begin(), pane.windows.end(), (*v)->begin(),
                               [](const auto& a, const auto& b) {
                                 return a.index == b.index && a.id == b.id && a.name == b.name &&
                                        a.active == b.active;
                               }))
                  return;
                pane.windows = std::move(**v);
                c.notify();
                return;
              }
        });
  }
}

void Workspace::send_pane_action(std::string action, std::optional<records::Json> arg, Cx& cx) {
  TermPane* p = focused_pane();
  if (!p || p->local_shell) return;
  run_net_task(
      cx,
      [connector = options.connector_for(p->target), session = p->session, client = p->client_name,
       action, arg = std::move(arg)] { return action_on(connector, session, action, client, arg); },
      [](Workspace& w, std::optional<base::Status> v, Cx& c) {
        if (v && !*v)
          base::log::warn("quorvel_terminal::workspace", "action failed: {}", v->error().text());
        w.refresh_tab_windows(c);
      });
}

void Workspace::resize_focused_pane(int direction, Cx& cx) {
  TermPane* p = focused_pane();
  if (!p || p->local_shell || !is_local(p->target) ||
      !std::holds_alternative<ShareFound>(local_share)) {
    base::log::info("quorvel_terminal::workspace",
                    "resizing panes on another machine needs qv to support it; drag the border if "
                    "its tmux has mouse on");
    return;
  }
  static const char* kFlags[] = {"-L", "-R", "-U", "-D"};
  if (direction < 0 || direction > 3) return;
  std::string amount = direction < 2 ? "4" : "2";
  auto mux = share_mux(local_share);
  std::string view = p->session + "__" + p->client_name;
  run_net_task(
      cx,
      [mux, view, flag = std::string(kFlags[direction]),
       amount]() -> boost::asio::awaitable<base::Result<std::string>> {
        if (!mux) co_return std::unexpected(base::Error("tmux is not reachable"));
        auto op = core::run_mux_command(*mux, {"resize-pane", "-t", view, flag, amount});
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<std::string>> v, Cx& c) {
        if (v && !*v) base::log::info("quorvel_terminal::workspace", "tmux: {}", v->error().text());
        w.refresh_tab_windows(c);
      });
}

void Workspace::select_local_pane(std::string direction, Cx& cx) {
  TermPane* p = focused_pane();
  if (!p || p->local_shell) return;
  if (!is_local(p->target)) {
    // Another machine's tmux is reached through its share.
    send_pane_action("next-pane", std::nullopt, cx);
    return;
  }
  auto mux = share_mux(local_share);
  std::string view = p->session + "__" + p->client_name;
  run_net_task(
      cx,
      [mux, view, direction]() -> boost::asio::awaitable<base::Result<std::string>> {
        if (!mux) co_return std::unexpected(base::Error("tmux is not reachable"));
        auto op = core::run_mux_command(*mux, {"select-pane", "-t", view, direction});
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<std::string>> v, Cx& c) {
        if (v && !*v) base::log::info("quorvel_terminal::workspace", "tmux: {}", v->error().text());
        w.refresh_tab_windows(c);
      });
}

}  // namespace desktop::workspace
