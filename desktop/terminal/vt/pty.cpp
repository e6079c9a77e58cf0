#include "desktop/terminal/vt/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>

#include "desktop/terminal/vt/processor.h"

extern char** environ;

namespace desktop::terminal {

namespace {

bool executable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it holds a slash, else found on PATH.
std::optional<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return executable(program) ? std::optional(program) : std::nullopt;
  const char* path = ::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (executable(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

::winsize winsize_of(WindowSize s) {
  ::winsize ws{};
  ws.ws_row = s.rows;
  ws.ws_col = s.columns;
  ws.ws_xpixel = s.width_px();
  ws.ws_ypixel = s.height_px();
  return ws;
}

base::Error os_error(const std::string& what) {
  return base::Error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string user_shell() {
  const char* shell = ::getenv("SHELL");
  if (shell && executable(shell)) return shell;
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && executable(pw->pw_shell))
    return pw->pw_shell;
  return "/bin/sh";
}

base::Result<std::unique_ptr<Pty>> Pty::spawn(const PtyOptions& options, WindowSize size) {
  std::string program = options.program.value_or(user_shell());
  auto path = resolve_program(program);
  if (!path) return std::unexpected(base::Error(program + ": no such program"));
  if (options.working_dir) {
    struct stat st;
    if (::stat(options.working_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(base::Error(*options.working_dir + ": no such folder"));
  }

  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a child of a threaded process.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_s;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env_s.emplace_back(entry);
  }
  for (const auto& [k, v] : options.env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(os_error("could not open a pseudo terminal"));
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    auto err = os_error("could not open a pseudo terminal");
    ::close(master);
    return std::unexpected(err);
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    auto err = os_error("could not open a pseudo terminal");
    ::close(master);
    return std::unexpected(err);
  }
  ::winsize ws = winsize_of(size);
  ::ioctl(slave, TIOCSWINSZ, &ws);
  ::termios t;
  if (::tcgetattr(slave, &t) == 0) {
    t.c_iflag |= IUTF8;
    ::tcsetattr(slave, TCSANOW, &t);
  }
  const char* dir = options.working_dir ? options.working_dir->c_str() : nullptr;

  pid_t pid = ::fork();
  if (pid < 0) {
    auto err = os_error("could not start " + program);
    ::close(slave);
    ::close(master);
    return std::unexpected(err);
  }
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close_range(3, ~0U, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE})
      ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dir && ::chdir(dir) != 0) ::_exit(126);
    ::execve(path->c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<Pty> pty(new Pty());
  pty->master_ = master;
  pty->pid_ = pid;
  return pty;
}

void Pty::resize(WindowSize size) {
  ::winsize ws = winsize_of(size);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

std::optional<int> Pty::try_reap() {
  if (exit_code_) return exit_code_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) exit_code_ = exit_code_of(status);
  return exit_code_;
}

int Pty::wait() {
  while (!exit_code_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      exit_code_ = exit_code_of(status);
    } else if (r < 0 && errno != EINTR) {
      exit_code_ = 1;  // not our child any more: nothing to wait for
    }
  }
  return *exit_code_;
}

Pty::~Pty() {
  if (master_ >= 0) ::close(master_);
  if (pid_ <= 1 || exit_code_) return;
  // The hang-up ends a shell; a program that ignores it is killed.
  ::kill(-pid_, SIGHUP);
  for (int i = 0; i < 50 && !try_reap(); ++i) ::usleep(10000);
  if (!try_reap()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

struct PtyLoop::Shared {
  std::unique_ptr<Pty> pty;
  std::shared_ptr<SharedTerm> term;
  std::shared_ptr<EventListener> listener;
  int wake = -1;
  std::mutex mu;
  std::deque<Message> queue;
  bool ended = false;
};

PtyLoop::PtyLoop(std::unique_ptr<Pty> pty, std::shared_ptr<SharedTerm> term,
                 std::shared_ptr<EventListener> listener)
    : shared_(std::make_shared<Shared>()) {
  shared_->pty = std::move(pty);
  shared_->term = std::move(term);
  shared_->listener = std::move(listener);
  shared_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PtyLoop::~PtyLoop() {
  send(Shutdown{});
  join();
  if (shared_->wake >= 0) ::close(shared_->wake);
}

int PtyLoop::child_pid() const {
  return shared_->pty ? shared_->pty->pid() : 0;
}

void PtyLoop::start() {
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "PTY reader");
    run();
  });
}

bool PtyLoop::send(Message message) {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->ended) return false;
    shared_->queue.push_back(std::move(message));
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(shared_->wake, &one, sizeof one);
  return true;
}

void PtyLoop::join() {
  if (thread_.joinable()) thread_.join();
}

void PtyLoop::run() {
  Shared& s = *shared_;
  Pty& pty = *s.pty;
  const int master = pty.master();
  int pidfd = int(::syscall(SYS_pidfd_open, pty.pid(), 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  Processor processor;
  std::string pending;  // input not yet written
  std::vector<char> buf(1 << 16);
  bool master_open = true;

  // Reads what is there (at most `limit` bytes) into the terminal; false
  // once the terminal side is gone. A read that leaves room in the buffer
  // took everything: reading again would find the terminal empty, and a read
  // of an empty terminal first waits for the kernel to finish handing the
  // tty's data over. `drain` reads on to the end all the same (the child is gone).
  auto read_some = [&](size_t limit, bool drain = false) {
    size_t total = 0;
    while (total < limit) {
      ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) {
        auto term = s.term->lock();
        processor.advance(*term, std::string_view(buf.data(), size_t(n)));
        total += size_t(n);
        if (size_t(n) < buf.size() && !drain) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      return false;  // EIO: every holder of the terminal side has gone
    }
    return true;
  };

  auto finish = [&](int code) {
    {
      auto term = s.term->lock();
      processor.stop_sync(*term);
    }
    s.listener->on_event(event::ChildExit{code});
    s.listener->on_event(event::Exit{});
  };

  for (;;) {
    std::deque<Message> msgs;
    {
      std::lock_guard lock(s.mu);
      msgs.swap(s.queue);
    }
    bool shutdown = false;
    for (auto& m : msgs) {
      if (auto* in = std::get_if<Input>(&m)) {
        pending += in->bytes;
      } else if (auto* rs = std::get_if<Resize>(&m)) {
        pty.resize(rs->size);
      } else {
        shutdown = true;
      }
    }
    if (shutdown) break;
    while (!pending.empty() && master_open) {
      ssize_t n = ::write(master, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN) pending.clear();
        break;
      }
    }

    pollfd fds[3];
    int nfds = 0;
    fds[nfds++] = {s.wake, POLLIN, 0};
    if (master_open) fds[nfds++] = {master, short(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    int pid_index = -1;
    if (pidfd >= 0) {
      pid_index = nfds;
      fds[nfds++] = {pidfd, POLLIN, 0};
    }
    int timeout = pidfd >= 0 ? -1 : 200;
    if (auto deadline = processor.sync_deadline()) {
      auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Processor::Clock::now())
              .count();
      int until = int(std::clamp<long long>(ms, 0, 1000));
      timeout = timeout < 0 ? until : std::min(timeout, until);
    }
    int r = ::poll(fds, nfds_t(nfds), timeout);
    if (r < 0 && errno != EINTR) break;

    if (auto deadline = processor.sync_deadline();
        deadline && Processor::Clock::now() >= *deadline) {
      auto term = s.term->lock();
      processor.stop_sync(*term);
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] auto n = ::read(s.wake, &v, sizeof v);
    }
    if (master_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!read_some(1 << 20)) master_open = false;
    }
    bool exited =
        (pid_index >= 0 && (fds[pid_index].revents & POLLIN)) || (pidfd < 0 && pty.try_reap());
    if (!master_open && !exited && pidfd < 0) exited = pty.try_reap().has_value();
    if (exited) {
      // The output the child left behind is shown before its exit.
      if (master_open) read_some(SIZE_MAX, true);
      finish(pty.wait());
      break;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  std::lock_guard lock(s.mu);
  s.ended = true;
}

}  // namespace desktop::terminal
