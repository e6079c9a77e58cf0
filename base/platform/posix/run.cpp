#include "base/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/platform/posix/spawn_plan.h"

extern char** environ;

namespace base {

namespace {

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Pipe() {
    close_fd(r);
    close_fd(w);
  }
};

std::string name_of(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

// Writes to a program's standard input. A program that has ended (or closed
// its input) without reading it all is an answer, not a reason to end this
// process: the write's SIGPIPE, sent to this thread, is held back and taken
// so that only EPIPE remains, whatever this process does with the signal.
ssize_t write_input(int fd, std::string_view bytes) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t before;
  sigpending(&before);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int err = errno;
  if (n < 0 && err == EPIPE && !sigismember(&before, SIGPIPE)) {
    timespec none{};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = name_of(entry);
    bool drop = std::find(unset.begin(), unset.end(), name) != unset.end() ||
                std::any_of(set.begin(), set.end(),
                            [&](const std::string& s) { return name_of(s) == name; });
    if (!drop) env.push_back(std::move(entry));
  }
  // A name given twice takes its last value.
  for (size_t i = 0; i < set.size(); ++i) {
    std::string name = name_of(set[i]);
    bool later = std::any_of(set.begin() + static_cast<long>(i) + 1, set.end(),
                             [&](const std::string& s) { return name_of(s) == name; });
    if (!later) env.push_back(set[i]);
  }
  return env;
}

std::string take_env(const char* name) {
  const char* first = std::getenv(name);
  std::string value = first ? first : "";
  // Every entry of the name (an environment may hold one twice).
  const size_t len = std::strlen(name);
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, name, len) != 0 || (*e)[len] != '=') continue;
    char* v = *e + len + 1;
    ::explicit_bzero(v, std::strlen(v));
  }
  ::unsetenv(name);
  return value;
}

Result<RunResult> run(const RunOptions& options) {
  if (options.argv.empty()) return fail("exec: no program");
  Pipe in, out, err;
  if (!out.open() || !err.open() || (options.input && !in.open()))
    return fail(sys_error(errno, "exec " + options.argv[0]));

  // Its own process group, so that a time-out ends everything it started.
  detail::SpawnPlan plan(options.input ? in.r : -1, out.w, err.w, options.cwd, false);

  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.env_set.empty() || !options.env_unset.empty()) {
    env_store = environment_with(options.env_set, options.env_unset);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = 0;
  int rc = plan.start(&pid, argv.data(), env);
  if (rc != 0) return fail(sys_error(rc, "exec " + options.argv[0]));

  Pipe::close_fd(in.r);
  Pipe::close_fd(out.w);
  Pipe::close_fd(err.w);
  if (in.w >= 0) ::fcntl(in.w, F_SETFL, O_NONBLOCK);

  RunResult result;
  std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
  if (options.input && pending.empty()) Pipe::close_fd(in.w);

  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + options.timeout;
  char buf[65536];
  auto drain = [&](int& fd, std::string& into) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = options.output_cap > into.size() ? options.output_cap - into.size() : 0;
      size_t take = std::min(room, static_cast<size_t>(n));
      into.append(buf, take);
      if (take < static_cast<size_t>(n)) result.truncated = true;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      Pipe::close_fd(fd);
    }
  };

  while (out.r >= 0 || err.r >= 0) {
    pollfd fds[3];
    int nfds = 0;
    int io = -1, ie = -1, ii = -1;
    if (out.r >= 0) fds[io = nfds++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[ie = nfds++] = {err.r, POLLIN, 0};
    if (in.w >= 0) fds[ii = nfds++] = {in.w, POLLOUT, 0};
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int n = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (io >= 0 && fds[io].revents) drain(out.r, result.out);
    if (ie >= 0 && fds[ie].revents) drain(err.r, result.err);
    if (ii >= 0 && fds[ii].revents) {
      ssize_t w = write_input(in.w, pending);
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) Pipe::close_fd(in.w);
    }
  }
  Pipe::close_fd(in.w);

  int status = 0;
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  if (result.timed_out) result.exit_code = -1;
  return result;
}

}  // namespace base
