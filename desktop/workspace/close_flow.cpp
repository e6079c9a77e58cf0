// Closing what may still run: the share that holds it is asked first (GET
// /api/close), then the user when something runs, and only then is it
// closed. Every path captures what it will close when it begins, so an
// answer that comes after the focus moved closes what the user was asked
// about, or nothing when that is gone. No lock is held while a prompt
// waits; the steps hold the workspace weakly.
#include <fmt/format.h>

#include "base/log.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

boost::asio::awaitable<base::Result<records::ClosePreview>> preview_on(
    terminal::Connector connector, std::string session, std::optional<std::string> window) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_close_preview(std::move(*c), std::move(session), std::move(window));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Status> delete_on(terminal::Connector connector, std::string path) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  core::HttpRequest request = core::api_request(*c, "DELETE", path);
  auto op = core::send_checked(std::move(request));
  co_return co_await std::move(op);
}

std::optional<std::string> active_window_id(const TermPane& p) {
  for (const auto& w : p.windows)
    if (w.active) return w.id;
  return std::nullopt;
}

}  // namespace

std::optional<ShellProcess> shell_process_of(const TermPane& pane, ui::App& app) {
  if (!pane.local_shell) return std::nullopt;
  const auto& s = pane.terminal.read(app).session();
  if (!s.shared()) return std::nullopt;
  uint32_t pid = s.shared()->shell_pid.load();
  uint64_t start = s.shared()->shell_start.load();
  if (pid == 0) return std::nullopt;
  return ShellProcess{static_cast<int>(pid), start};
}

void Workspace::ask_user(PromptText prompt, std::function<void(Workspace&, Cx&)> on_first, Cx& cx) {
  ui::Window* win = live_window(cx.app());
  if (!win) return;
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  win->prompt(prompt.level, std::move(prompt.title), std::move(prompt.detail),
              std::move(prompt.answers))
      .then([weak, app, app_alive, on_first](std::optional<size_t> answer) {
        // Only the first answer goes on; "Cancel", none, or a closed window end it.
        if (!answer || *answer != 0 || app_alive.expired()) return;
        app->update(
            [&](ui::App& a) { weak.update(a, [&](Workspace& w, Cx& c) { on_first(w, c); }); });
      });
}

void Workspace::fetch_close_preview(
    const SavedTarget& target, std::string session, std::optional<std::string> window,
    std::function<void(Workspace&, std::optional<records::ClosePreview>, Cx&)> done, Cx& cx) {
  run_net_task(
      cx,
      [connector = options.connector_for(target), session = std::move(session),
       window = std::move(window)] { return preview_on(connector, session, window); },
      [done](Workspace& w, std::optional<base::Result<records::ClosePreview>> v, Cx& c) {
        // A failed preview is neither shown nor logged: the path goes on
        // as if nothing ran.
        std::optional<records::ClosePreview> preview;
        if (v && *v) preview = std::move(**v);
        done(w, std::move(preview), c);
      });
}

void Workspace::send_pane_action_to(const PaneRef& ref, std::string action,
                                    std::optional<records::Json> arg, Cx& cx, ActionStep step) {
  if (!tab_part.pane_of(ref)) return;
  run_net_task(
      cx,
      [connector = options.connector_for(ref.target), session = ref.session,
       client = ref.client_name, action = std::move(action),
       arg = std::move(arg)]() -> boost::asio::awaitable<base::Status> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::post_action(std::move(*c), session, action, client, arg);
        co_return co_await std::move(op);
      },
      [step](Workspace& w, std::optional<base::Status> v, Cx& c) {
        if (v && !*v) {
          if (step == ActionStep::PreviousPane)
            base::log::info(kLog, "previous pane: {}", v->error().text());
          else
            base::log::warn(kLog, "action failed: {}", v->error().text());
        }
        w.refresh_tab_windows(c);
      });
}

void Workspace::close_focused_pane(Cx& cx) {
  TermPane* p = focused_pane();
  if (!p) return;
  if (p->local_shell) {
    close_local_shell(p->id, cx);
    return;
  }
  auto ref = tab_part.pane_ref(p->id);
  if (!ref) return;
  fetch_close_preview(
      ref->target, ref->session, active_window_id(*p),
      [ref = *ref](Workspace& w, std::optional<records::ClosePreview> preview, Cx& c) {
        std::string running = preview ? running_programs_text(*preview) : std::string();
        auto close = [ref](Workspace& x, Cx& xc) {
          x.send_pane_action_to(ref, "close-pane", std::nullopt, xc);
        };
        if (running.empty()) {
          close(w, c);
          return;
        }
        w.ask_user(close_pane_prompt(running), close, c);
      },
      cx);
}

void Workspace::close_mux_pane(uint32_t pane, std::string mux_pane, Cx& cx) {
  auto ref = tab_part.pane_ref(pane);
  if (!ref) return;
  tab_part.focus_pane(*this, pane, cx);
  if (!is_local(ref->target)) {
    // Its tmux is not reachable from here: asking first would promise a
    // close that cannot happen.
    base::log::info(kLog,
                    "closing panes on another machine needs qv to support it; close it in its "
                    "own terminal");
    return;
  }
  TermPane* p = tab_part.pane_of(*ref);
  fetch_close_preview(
      ref->target, ref->session, p ? active_window_id(*p) : std::nullopt,
      [ref = *ref, mux_pane](Workspace& w, std::optional<records::ClosePreview> preview, Cx& c) {
        std::string running = preview ? pane_running_text(*preview, mux_pane) : std::string();
        auto kill = [ref, mux_pane](Workspace& x, Cx& xc) {
          auto mux = share_mux(x.share_part.state());
          // The pane that asked must still be there, on this machine.
          if (!x.tab_part.pane_of(ref) || !mux) return;
          run_net_task(
              xc,
              [mux = *mux, mux_pane]() -> boost::asio::awaitable<base::Result<std::string>> {
                auto op = core::run_mux_command(mux, {"kill-pane", "-t", mux_pane});
                co_return co_await std::move(op);
              },
              [](Workspace& y, std::optional<base::Result<std::string>> v, Cx& yc) {
                if (v && !*v) base::log::info(kLog, "tmux: {}", v->error().text());
                y.window_poll.read_tab_again(y, yc);
              });
        };
        if (running.empty()) {
          kill(w, c);
          return;
        }
        w.ask_user(close_mux_pane_prompt(fmt::format("Still running in it: {}", running)), kill, c);
      },
      cx);
}

void Workspace::close_local_shell(uint32_t pane, Cx& cx) {
  std::optional<ShellProcess> shell;
  bool found = false;
  for (const auto& t : tab_part.all())
    for (const auto& p : t.panes)
      if (p.id == pane && p.local_shell) {
        found = true;
        shell = shell_process_of(p, cx.app());
      }
  if (!found) return;
  run_net_task(
      cx,
      [shell]() -> boost::asio::awaitable<std::vector<std::string>> {
        if (!shell) co_return std::vector<std::string>{};
        auto programs = shell_programs_of(*shell);
        // A shell that is gone runs nothing.
        co_return programs ? std::move(*programs) : std::vector<std::string>{};
      },
      [pane](Workspace& w, std::optional<std::vector<std::string>> programs, Cx& c) {
        if (!programs) return;
        // Pane ids are never reused: the id names the shell the user closed.
        auto close = [pane](Workspace& x, Cx& xc) { x.tab_part.close_pane(x, pane, xc); };
        if (programs->empty()) {
          close(w, c);
          return;
        }
        w.ask_user(close_shell_prompt(*programs), close, c);
      });
}

void Workspace::close_session_window(uint32_t pane, std::string window_id, std::string window_name,
                                     Cx& cx) {
  auto ref = tab_part.pane_ref(pane);
  if (!ref) return;
  tab_part.focus_pane(*this, pane, cx);
  fetch_close_preview(
      ref->target, ref->session, window_id,
      [target = ref->target, session = ref->session, window_id, window_name](
          Workspace& w, std::optional<records::ClosePreview> preview, Cx& c) {
        auto close = [target, session, window_id](Workspace& x, Cx& xc) {
          std::string path =
              "/api/windows?" + core::form_encode({{"session", session}, {"window", window_id}});
          run_net_task(
              xc,
              [connector = x.options.connector_for(target), path] {
                return delete_on(connector, path);
              },
              [](Workspace& y, std::optional<base::Status> v, Cx& yc) {
                if (!v) return;
                if (!*v) base::log::info(kLog, "close window: {}", v->error().text());
                y.refresh_tab_windows(yc);
              });
        };
        w.ask_user(close_window_prompt(window_name, window_close_detail(preview)), close, c);
      },
      cx);
}

void Workspace::end_session(SavedTarget target, std::string session,
                            std::optional<std::string> prefix, Cx& cx) {
  fetch_close_preview(
      target, session, std::nullopt,
      [target, session, prefix](Workspace& w, std::optional<records::ClosePreview> preview, Cx& c) {
        auto end = [target, session](Workspace& x, Cx& xc) {
          run_net_task(
              xc,
              [connector = x.options.connector_for(target), path = session_delete_path(session)] {
                return delete_on(connector, path);
              },
              // The outcome is not shown: the lists say what happened.
              [](Workspace& y, std::optional<base::Status> v, Cx& yc) {
                if (!v) return;
                y.window_poll.refresh_local_sessions(y, yc);
                y.account.refresh_machines(yc);
              });
        };
        w.ask_user(end_session_prompt(session, session_end_detail(preview, prefix)), end, c);
      },
      cx);
}

}  // namespace desktop::workspace
