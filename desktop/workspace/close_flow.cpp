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
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_question.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

// Opens a connection through the connector, then asks it for the preview; a failed connection ends
// here with that error. The arguments are taken by value because the coroutine outlives the call
// that starts it, so its frame has to own them across each wait.
boost::asio::awaitable<base::Result<records::ClosePreview>> preview_on(
    terminal::Connector connector, std::string session, std::optional<std::string> window) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_close_preview(std::move(*c), std::move(session), std::move(window));
  co_return co_await std::move(op);
}

// Sends a DELETE for a path that must already carry its encoded query, since nothing is added
// here. A failed connection and a failed request both come back as the error of the one status.
boost::asio::awaitable<base::Status> delete_on(terminal::Connector connector, std::string path) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  core::HttpRequest request = core::api_request(*c, "DELETE", path);
  auto op = core::send_checked(std::move(request));
  co_return co_await std::move(op);
}

// Gives the id of the first window marked active. With none active, or no windows, the result is
// empty and the preview is asked for the session without naming a window.
std::optional<std::string> active_window_id(const TermPane& p) {
  for (const auto& w : p.windows)
    if (w.active) return w.id;
  return std::nullopt;
}

}  // namespace

// Pairs the shell's pid with its start value, so a caller holds more than a bare pid. Empty for a
// pane that is no local shell, for a session without shared state, and while the pid is still 0;
// close_local_shell takes an empty result to mean that no programs run.
std::optional<ShellProcess> shell_process_of(const TermPane& pane, ui::App& app) {
  if (!pane.local_shell) return std::nullopt;
  const auto& s = pane.terminal.read(app).session();
  if (!s.shared()) return std::nullopt;
  uint32_t pid = s.shared()->shell_pid.load();
  uint64_t start = s.shared()->shell_start.load();
  if (pid == 0) return std::nullopt;
  return ShellProcess{static_cast<int>(pid), start};
}

// Runs preview_on as a task and hands its answer to `done`, which is called on failure too, with
// an empty preview. Each caller decides what empty means: the pane closes go ahead without a
// question, while closing a window or ending a session still asks.
void PaneFlows::fetch_close_preview(PanesWindow& win, const SavedTarget& target,
                                    std::string session, std::optional<std::string> window,
                                    PreviewDone done, WorkspaceCx& cx) {
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(target), session = std::move(session),
       window = std::move(window)] { return preview_on(connector, session, window); },
      [done](PanesWindow& back, std::optional<base::Result<records::ClosePreview>> v,
             WorkspaceCx& c) {
        // A failed preview is neither shown nor logged: the path goes on
        // as if nothing ran.
        std::optional<records::ClosePreview> preview;
        // Two layers can be empty: the task may have brought no value, or its result may hold an
        // error. Both leave `preview` unset.
        if (v && *v) preview = std::move(**v);
        done(back, std::move(preview), c);
      });
}

// Posts an action for the pane that `ref` names, using the target, session and client stored in
// it, so a focus change since then does not redirect the action.
void PaneFlows::send_pane_action_to(PanesWindow& win, const PaneRef& ref, std::string action,
                                    std::optional<records::Json> arg, WorkspaceCx& cx,
                                    ActionStep step) {
  // A prompt may have waited long enough for the pane to go; then nothing is sent.
  if (!win.tab_list().pane_of(ref)) return;
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(ref.target), session = ref.session,
       client = ref.client_name, action = std::move(action),
       arg = std::move(arg)]() -> boost::asio::awaitable<base::Status> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::post_action(std::move(*c), session, action, client, arg);
        co_return co_await std::move(op);
      },
      [step](PanesWindow& back, std::optional<base::Status> v, WorkspaceCx& c) {
        if (v && !*v) {
          if (step == ActionStep::PreviousPane)
            base::log::info(kLog, "previous pane: {}", v->error().text());
          else
            base::log::warn(kLog, "action failed: {}", v->error().text());
        }
        // Runs after a failure as well, so the tabs show the windows as they are now, whether or
        // not the action took effect.
        back.refresh_tab_windows(c);
      });
}

// A local shell takes its own path, as its programs are read from the process and not from a
// share. Any other pane is previewed by its active window and closes at once when the running text
// is empty.
void PaneFlows::close_focused_pane(PanesWindow& win, WorkspaceCx& cx) {
  TermPane* p = win.tab_list().focused_pane();
  if (!p) return;
  if (p->local_shell) {
    close_local_shell(win, p->id, cx);
    return;
  }
  // The callbacks keep this reference and not `p`: the tab list can change before the answer
  // comes, which would leave the pointer dangling.
  auto ref = win.tab_list().pane_ref(p->id);
  if (!ref) return;
  fetch_close_preview(
      win, ref->target, ref->session, active_window_id(*p),
      [reach = reach_, ref = *ref](PanesWindow& back, std::optional<records::ClosePreview> preview,
                                   WorkspaceCx& c) {
        std::string running = preview ? running_programs_text(*preview) : std::string();
        // Finds the panes window afresh through `reach` when the user confirms, rather than
        // holding on to `back` while the prompt is open.
        auto close = [reach, ref](Workspace& x, WorkspaceCx& xc) {
          PanesWindow& again = reach(x);
          again.pane_flows().send_pane_action_to(again, ref, "close-pane", std::nullopt, xc);
        };
        if (running.empty()) {
          back.pane_flows().send_pane_action_to(back, ref, "close-pane", std::nullopt, c);
          return;
        }
        ask_user(back.live_window(c.app()), close_pane_prompt(running), close, c);
      },
      cx);
}

// `pane` is the terminal pane in this window, `mux_pane` the tmux pane shown inside it; only the
// latter is killed. Focus moves to the terminal pane first, even when the target turns out to be
// on another machine and nothing is closed.
void PaneFlows::close_mux_pane(PanesWindow& win, uint32_t pane, std::string mux_pane,
                               WorkspaceCx& cx) {
  auto ref = win.tab_list().pane_ref(pane);
  if (!ref) return;
  win.tabs().focus_pane(win, pane, cx);
  if (!is_local(ref->target)) {
    // Its tmux is not reachable from here: asking first would promise a
    // close that cannot happen.
    base::log::info(kLog,
                    "closing panes on another machine needs qv to support it; close it in its "
                    "own terminal");
    return;
  }
  // Looked up again after the focus change instead of reusing an earlier pointer; if the pane is
  // not found, the preview is asked for without a window.
  TermPane* p = win.tab_list().pane_of(*ref);
  fetch_close_preview(
      win, ref->target, ref->session, p ? active_window_id(*p) : std::nullopt,
      [reach = reach_, ref = *ref, mux_pane](
          PanesWindow& back, std::optional<records::ClosePreview> preview, WorkspaceCx& c) {
        // The preview covers more than this pane, so the text is narrowed to `mux_pane`: a program
        // in a neighbouring split does not cause a question.
        std::string running = preview ? pane_running_text(*preview, mux_pane) : std::string();
        // Takes a PanesWindow so that the path without a question can call it directly; the prompt
        // hands back a Workspace, so its callback goes through `reach` first.
        auto kill = [reach, ref, mux_pane](PanesWindow& x, WorkspaceCx& xc) {
          auto mux = x.local_mux();
          // The pane that asked must still be there, on this machine.
          if (!x.tab_list().pane_of(ref) || !mux) return;
          run_part_task(
              xc, reach,
              [mux = *mux, mux_pane]() -> boost::asio::awaitable<base::Result<std::string>> {
                auto op = core::run_mux_command(mux, {"kill-pane", "-t", mux_pane});
                co_return co_await std::move(op);
              },
              [](PanesWindow& y, std::optional<base::Result<std::string>> v, WorkspaceCx& yc) {
                if (v && !*v) base::log::info(kLog, "tmux: {}", v->error().text());
                // Read again whether or not tmux accepted the kill, so the tab follows what tmux
                // really holds.
                y.read_tab_again(yc);
              });
        };
        if (running.empty()) {
          kill(back, c);
          return;
        }
        ask_user(
            back.live_window(c.app()),
            close_mux_pane_prompt(fmt::format("Still running in it: {}", running)),
            [reach, kill](Workspace& x, WorkspaceCx& xc) { kill(reach(x), xc); }, c);
      },
      cx);
}

// Looks through every tab for the pane, focused or not, and notes its shell process before the
// task starts, so the task needs no access to the panes. An unknown id, or a pane that is no local
// shell, does nothing.
void PaneFlows::close_local_shell(PanesWindow& win, uint32_t pane, WorkspaceCx& cx) {
  std::optional<ShellProcess> shell;
  bool found = false;
  for (const auto& t : win.tab_list().all())
    for (const auto& p : t.panes)
      if (p.id == pane && p.local_shell) {
        found = true;
        shell = shell_process_of(p, cx.app());
      }
  if (!found) return;
  run_part_task(
      cx, reach_,
      [shell]() -> boost::asio::awaitable<std::vector<std::string>> {
        // A pane whose process is not known counts as running nothing, so it closes without a
        // question.
        if (!shell) co_return std::vector<std::string>{};
        auto programs = shell_programs_of(*shell);
        // A shell that is gone runs nothing.
        co_return programs ? std::move(*programs) : std::vector<std::string>{};
      },
      [reach = reach_, pane](PanesWindow& back, std::optional<std::vector<std::string>> programs,
                             WorkspaceCx& c) {
        // No value from the task leaves the pane open, unlike an empty list, which closes it.
        if (!programs) return;
        // Pane ids are never reused: the id names the shell the user closed.
        if (programs->empty()) {
          back.tabs().close_pane(back, pane, c);
          return;
        }
        ask_user(
            back.live_window(c.app()), close_shell_prompt(*programs),
            [reach, pane](Workspace& x, WorkspaceCx& xc) {
              PanesWindow& again = reach(x);
              again.tabs().close_pane(again, pane, xc);
            },
            c);
      });
}

// Always asks, even when nothing runs or the preview failed; the preview only shapes the detail in
// the prompt.
void PaneFlows::close_session_window(PanesWindow& win, uint32_t pane, std::string window_id,
                                     std::string window_name, WorkspaceCx& cx) {
  auto ref = win.tab_list().pane_ref(pane);
  if (!ref) return;
  win.tabs().focus_pane(win, pane, cx);
  fetch_close_preview(
      win, ref->target, ref->session, window_id,
      [reach = reach_, target = ref->target, session = ref->session, window_id, window_name](
          PanesWindow& back, std::optional<records::ClosePreview> preview, WorkspaceCx& c) {
        // Holds the session and window id but not the pane, so a confirmed close still goes out if
        // that pane has since closed or moved to another window.
        auto close = [reach, target, session, window_id](Workspace& x, WorkspaceCx& xc) {
          // Session "main" with window "w2" gives /api/windows?session=main&window=w2; encoding
          // keeps a name containing & or = from breaking the query.
          std::string path =
              "/api/windows?" + core::form_encode({{"session", session}, {"window", window_id}});
          run_part_task(
              xc, reach,
              [connector = reach(x).options_connector(target), path] {
                return delete_on(connector, path);
              },
              [](PanesWindow& y, std::optional<base::Status> v, WorkspaceCx& yc) {
                if (!v) return;
                if (!*v) base::log::info(kLog, "close window: {}", v->error().text());
                y.refresh_tab_windows(yc);
              });
        };
        ask_user(back.live_window(c.app()),
                 close_window_prompt(window_name, window_close_detail(preview)), close, c);
      },
      cx);
}

// Asks for a preview of the session with no window named, then always puts the question. `prefix`
// only goes into the prompt's detail; the request is built from `target` and `session`.
void PaneFlows::end_session(PanesWindow& win, SavedTarget target, std::string session,
                            std::optional<std::string> prefix, WorkspaceCx& cx) {
  fetch_close_preview(
      win, target, session, std::nullopt,
      [reach = reach_, target, session, prefix](
          PanesWindow& back, std::optional<records::ClosePreview> preview, WorkspaceCx& c) {
        auto end = [reach, target, session](Workspace& x, WorkspaceCx& xc) {
          run_part_task(
              xc, reach,
              [connector = reach(x).options_connector(target),
               path = session_delete_path(session)] { return delete_on(connector, path); },
              // The outcome is not shown: the lists say what happened.
              [](PanesWindow& y, std::optional<base::Status> v, WorkspaceCx& yc) {
                if (!v) return;
                // Both lists are read again whatever the target was and even if the DELETE failed,
                // so a session that survived stays listed.
                y.refresh_local_sessions(yc);
                y.account_state().refresh_machines(yc);
              });
        };
        ask_user(back.live_window(c.app()),
                 end_session_prompt(session, session_end_detail(preview, prefix)), end, c);
      },
      cx);
}

}  // namespace desktop::workspace
