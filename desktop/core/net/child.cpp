#include "desktop/core/net/child.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "base/spawn.h"
#include "desktop/core/net/net_runtime.h"

namespace asio = boost::asio;

namespace desktop::core {

namespace {

constexpr size_t kOutputCap = 16 << 20;  // per stream; the rest is read and dropped
// After the exit, how long output still held open by a grandchild is awaited.
constexpr auto kAfterExit = std::chrono::seconds(1);

using Outcome = base::Result<std::optional<ChildExit>>;
using Done = std::move_only_function<void(Outcome)>;

// One running child: its pipes and its exit, watched on a strand until it
// has exited and both pipes are closed, whether or not anyone still waits.
struct Run : std::enable_shared_from_this<Run> {
  explicit Run(asio::io_context& ctx)
      : strand(ctx.get_executor()),
        out(strand),
        err(strand),
        exit_watch(strand),
        deadline(strand),
        poll(strand),
        grace(strand) {}

  asio::strand<asio::io_context::executor_type> strand;
  asio::posix::stream_descriptor out, err, exit_watch;  // exit_watch: a pidfd
  asio::steady_timer deadline, poll, grace;
  int pid = 0;
  bool end_at_limit = false;
  bool own_group = false;  // the child leads a session, so its group is its pid
  ChildExit result;
  bool out_open = false, err_open = false, exited = false, answered = false;
  Done done;
  char out_buf[16384];
  char err_buf[16384];

  void start(std::chrono::milliseconds limit) {
    auto self = shared_from_this();
    if (out_open) read(out, out_buf, result.out, out_open);
    if (err_open) read(err, err_buf, result.err, err_open);
    watch_exit();
    deadline.expires_after(limit);
    deadline.async_wait(asio::bind_executor(strand, [self](boost::system::error_code ec) {
      if (ec) return;
      if (self->end_at_limit && !self->exited)
        ::kill(self->own_group ? -self->pid : self->pid, SIGKILL);
      self->answer(std::nullopt);
    }));
  }

  // Each pipe has a buffer of its own: the reads happen in the reactor,
  // outside the strand.
  template <size_t N>
  void read(asio::posix::stream_descriptor& d, char (&buf)[N], std::string& into, bool& open) {
    auto self = shared_from_this();
    d.async_read_some(asio::buffer(buf),
                      asio::bind_executor(strand, [self, &d, &buf, &into, &open](
                                                      boost::system::error_code ec, size_t n) {
                        size_t room = into.size() < kOutputCap ? kOutputCap - into.size() : 0;
                        into.append(buf, std::min(n, room));
                        if (ec) {
                          open = false;
                          boost::system::error_code ignored;
                          d.close(ignored);
                          self->check();
                          return;
                        }
                        self->read(d, buf, into, open);
                      }));
  }

  void watch_exit() {
    auto self = shared_from_this();
    // The pidfd can wake before the child is a zombie (its first thread
    // gone while others end): it is already open then, so look again in a
    // moment rather than open a second one.
    int fd = exit_watch.is_open() ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      exit_watch.assign(fd);
      exit_watch.async_wait(
          asio::posix::descriptor_base::wait_read,
          asio::bind_executor(strand, [self](boost::system::error_code) { self->reap(); }));
      return;
    }
    // No process descriptors on this kernel: look every 20 ms.
    poll.expires_after(std::chrono::milliseconds(20));
    poll.async_wait(asio::bind_executor(strand, [self](boost::system::error_code) {
      if (!self->reap_now()) self->watch_exit();
    }));
  }

  bool reap_now() {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return false;
    if (r == pid) {
      if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    exited = true;
    boost::system::error_code ignored;
    exit_watch.close(ignored);
    return true;
  }

  void reap() {
    if (!reap_now()) {
      watch_exit();
      return;
    }
    // Output still held open by something the child left behind is waited
    // for a moment, then let go.
    auto self = shared_from_this();
    grace.expires_after(kAfterExit);
    grace.async_wait(asio::bind_executor(strand, [self](boost::system::error_code ec) {
      if (ec) return;
      boost::system::error_code ignored;
      self->out.close(ignored);
      self->err.close(ignored);
    }));
    check();
  }

  void check() {
    if (exited && !out_open && !err_open) {
      grace.cancel();
      deadline.cancel();
      answer(std::optional<ChildExit>(result));
    }
  }

  void answer(std::optional<ChildExit> outcome) {
    if (answered) return;
    answered = true;
    done(Outcome(std::move(outcome)));
  }
};

int open_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC);
}

}  // namespace

std::string ChildExit::status_text() const {
  if (code >= 0) return "exit code: " + std::to_string(code);
  const char* name = ::sigabbrev_np(signal);
  return "signal: " + std::to_string(signal) + (name ? " (SIG" + std::string(name) + ")" : "");
}

boost::asio::awaitable<base::Result<std::optional<ChildExit>>> run_command(
    Command command, std::chrono::milliseconds limit) {
  auto initiation = [](auto handler, Command cmd, std::chrono::milliseconds lim) {
    Done done = [handler = std::move(handler)](Outcome outcome) mutable {
      auto ex = asio::get_associated_executor(handler, net_runtime().executor());
      asio::post(ex, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    };
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (open_pipe(out) != 0 || (cmd.capture_stderr && open_pipe(err) != 0)) {
      int e = errno;
      for (int fd : {out[0], out[1], err[0], err[1]})
        if (fd >= 0) ::close(fd);
      return done(std::unexpected(base::sys_error(e, "exec " + cmd.program)));
    }
    base::SpawnOptions o;
    o.argv.push_back(cmd.program);
    o.argv.insert(o.argv.end(), cmd.args.begin(), cmd.args.end());
    if (cmd.path_env) o.env_set.push_back("PATH=" + *cmd.path_env);
    o.env_unset = cmd.env_unset;
    o.stdout_fd = out[1];
    o.stderr_fd = cmd.capture_stderr ? err[1] : -1;
    o.new_session = cmd.hidden;
    auto child = base::spawn(o);
    ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    if (!child) {
      ::close(out[0]);
      if (err[0] >= 0) ::close(err[0]);
      return done(std::unexpected(child.error()));
    }
    auto run = std::make_shared<Run>(net_runtime().context());
    run->pid = child->pid;
    run->end_at_limit = cmd.end_at_limit;
    run->own_group = cmd.hidden;
    run->done = std::move(done);
    run->out.assign(out[0]);
    run->out_open = true;
    if (err[0] >= 0) {
      run->err.assign(err[0]);
      run->err_open = true;
    }
    asio::post(run->strand, [run, lim] { run->start(lim); });
  };
  auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      std::move(initiation), asio::use_awaitable, std::move(command), limit);
  co_return co_await std::move(op);
}

}  // namespace desktop::core
