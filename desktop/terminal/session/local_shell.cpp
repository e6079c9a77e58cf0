#include "desktop/terminal/session/local_shell.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>

#include "base/proc_stat.h"
#include "desktop/core/net/net_runtime.h"
#include "desktop/core/net/spawn.h"
#include "desktop/terminal/session/wakeup.h"

namespace desktop::terminal {

namespace asio = boost::asio;

namespace {

WindowSize window_size(const SessionSize& s) {
  return {s.columns, s.rows, s.cell_width, s.cell_height, s.area_width, s.area_height};
}

// Waits for the user after the shell ended or failed to start: true on
// Restart, false on Close.
asio::awaitable<bool> wait_for_user(SessionShared& shared, Wakeup& wake) {
  for (;;) {
    while (auto item = shared.input().try_pop()) {
      if (std::holds_alternative<input::Restart>(*item)) co_return true;
      if (std::holds_alternative<input::Close>(*item)) co_return false;
    }
    auto op = wake.wait(std::nullopt);
    co_await std::move(op);
  }
}

asio::awaitable<void> run_local_shell(std::shared_ptr<SharedTerm> term,
                                      std::shared_ptr<SessionShared> shared,
                                      LocalShellOptions options) {
  auto ex = co_await asio::this_coro::executor;
  Wakeup wake(ex);
  shared->input().set_waker(wake.waker());
  shared->exit_requested().set_waker(wake.waker());
  struct Gone {
    SessionShared& s;
    ~Gone() {
      s.input().consumer_gone();
      s.exit_requested().set_waker(nullptr);
    }
  } gone{*shared};
  PtyOptions start{options.program, options.args, shell_folder(options.folder), options.env};

  for (;;) {
    set_session_status(*shared, SessionStatus::connecting());
    shared->clear_exit_message();
    SessionSize size = shared->size();
    auto pty = Pty::spawn(start, window_size(size));
    if (!pty) {
      set_session_status(*shared,
                         SessionStatus::failed("could not start a shell: " + pty.error().text()));
      auto op = wait_for_user(*shared, wake);
      if (!co_await std::move(op)) co_return;
      continue;
    }
    // Read while the shell is ours and not yet reaped: its pid names it.
    auto stat = base::read_proc_stat((*pty)->pid());
    shared->shell_start = stat ? stat->starttime : 0;
    shared->shell_pid = uint32_t((*pty)->pid());
    auto loop = std::make_unique<PtyLoop>(std::move(*pty), term, shared);
    loop->start();
    set_session_status(*shared, SessionStatus::connected());
    bool exited = false;
    while (!exited) {
      while (auto item = shared->input().try_pop()) {
        if (auto* b = std::get_if<input::Bytes>(&*item)) {
          loop->send(PtyLoop::Input{std::move(b->bytes)});
        } else if (std::holds_alternative<input::Resize>(*item)) {
          loop->send(PtyLoop::Resize{window_size(shared->size())});
        } else if (std::holds_alternative<input::Close>(*item)) {
          shared->shell_pid = 0;
          loop.reset();  // shuts the loop down, hangs up and reaps the shell
          co_return;
        }  // Restart: the shell runs
      }
      if (shared->exit_requested().take()) {
        shared->shell_pid = 0;
        std::string message = shared->take_exit_message().value_or("the shell exited");
        set_session_status(*shared, SessionStatus::ended(std::move(message)));
        exited = true;
        break;
      }
      auto op = wake.wait(std::nullopt);
      co_await std::move(op);
    }
    auto op = wait_for_user(*shared, wake);
    bool again = co_await std::move(op);
    loop.reset();
    if (!again) co_return;
  }
}

}  // namespace

std::optional<std::string> shell_folder(const std::optional<std::string>& given) {
  if (given) return given;
  for (const char* var : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(var); v && *v) return std::string(v);
  return std::nullopt;
}

void start_local_shell(std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared,
                       LocalShellOptions options) {
  auto strand = asio::make_strand(core::net_runtime().executor());
  asio::co_spawn(strand, run_local_shell(std::move(term), std::move(shared), std::move(options)),
                 [](std::exception_ptr fault) {
                   if (fault) core::detail::report_task_fault(fault);
                 });
}

}  // namespace desktop::terminal
