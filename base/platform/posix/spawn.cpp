#include "base/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/fs.h"
#include "base/platform/posix/spawn_plan.h"
#include "base/run.h"

namespace base {

namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Between fork and exec: every descriptor from `first` on ends at exec.
// Async-signal-safe only.
void close_others_on_exec(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: mark each open descriptor by name.
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    for (int fd = first; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  alignas(dirent64) char buf[4096];
  long n;
  while ((n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
    for (long off = 0; off < n;) {
      auto* e = reinterpret_cast<dirent64*>(buf + off);
      int fd = 0;
      for (const char* c = e->d_name; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (fd >= first && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      off += e->d_reclen;
    }
  }
  ::close(dir);
}

}  // namespace

Result<Child> spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return fail("exec: no program");
  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::vector<char*> argv;
  for (auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store = environment_with(o.env_set, o.env_unset);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The descriptors handed on, copied first above the numbers they take in
  // the child, so that placing one never overwrites another still to come.
  const int above = kFirstPassedFd + static_cast<int>(o.pass_fds.size());
  std::vector<Fd> copies;
  std::vector<int> passed;
  for (int fd : o.pass_fds) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
    if (copy < 0) return fail(sys_error(errno, "exec " + o.argv[0]));
    copies.emplace_back(copy);
    passed.push_back(copy);
  }
  if (!o.die_with_parent) {
    detail::SpawnPlan plan(o.stdin_fd, o.stdout_fd, o.stderr_fd, o.cwd, o.new_session, passed);
    pid_t pid = 0;
    if (int rc = plan.start(&pid, argv.data(), envp.data()); rc != 0)
      return fail(sys_error(rc, "exec " + o.argv[0]));
    return Child{pid, pid};
  }
  // The parent's death signal is set in the child, so a bound child is forked.
  pid_t parent = ::getpid();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(sys_error(errno, "exec " + o.argv[0]));
  // The child writes its failure here after placing what is handed on: the
  // pipe stays clear of the numbers those take.
  if (report[1] < above) {
    int lifted = ::fcntl(report[1], F_DUPFD_CLOEXEC, above);
    ::close(report[1]);
    if (lifted < 0) {
      int err = errno;
      ::close(report[0]);
      return fail(sys_error(err, "exec " + o.argv[0]));
    }
    report[1] = lifted;
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(sys_error(err, "exec " + o.argv[0]));
  }
  if (pid == 0) {
    auto die = [&](int err) {
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    };
    if (o.new_session) {
      if (::setsid() < 0) die(errno);
    } else if (::setpgid(0, 0) != 0) {
      die(errno);
    }
    if (o.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);  // the parent went before we could watch it
    }
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int in = o.stdin_fd >= 0 ? o.stdin_fd : null_fd;
    int out = o.stdout_fd >= 0 ? o.stdout_fd : null_fd;
    int err = o.stderr_fd >= 0 ? o.stderr_fd : null_fd;
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) die(errno);
    // A stream passed as itself (dup2 onto the same number changes nothing)
    // must survive exec too.
    for (int fd : {0, 1, 2}) ::fcntl(fd, F_SETFD, 0);
    // Then what is handed on (dup2 leaves the copy open across exec).
    for (size_t i = 0; i < passed.size(); ++i)
      if (::dup2(passed[i], kFirstPassedFd + static_cast<int>(i)) < 0) die(errno);
    // The child gets these and nothing else of ours: no socket, pipe or
    // file this process holds, whoever opened it and however.
    close_others_on_exec(above);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) die(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(argv[0], argv.data(), envp.data());
    die(errno);
  }
  ::close(report[1]);
  int child_err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    ::waitpid(pid, nullptr, 0);
    return fail(sys_error(child_err, "exec " + o.argv[0]));
  }
  return Child{pid, pid};
}

Result<PipedChild> spawn_piped(SpawnOptions o) {
  // Per stream: [0] the end read, [1] the end written.
  Fd ends[3][2];
  for (auto& pair : ends) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(sys_error(errno, "pipe"));
    pair[0] = Fd(p[0]);
    pair[1] = Fd(p[1]);
  }
  o.stdin_fd = ends[0][0].get();
  o.stdout_fd = ends[1][1].get();
  o.stderr_fd = ends[2][1].get();
  auto child = spawn(o);
  if (!child) return fail(child.error());
  // The child's ends close here, as `ends` goes: ours see its end as EOF.
  return PipedChild{*child, std::move(ends[0][1]), std::move(ends[1][0]), std::move(ends[2][0])};
}

void set_cloexec(int fd) {
  if (fd < 0) return;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int wait_child(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode_status(status);
}

ExitWait::ExitWait(int pid) : pid_(pid) {
  // Without pidfds (before Linux 5.3) the wait looks again every 50 ms.
  if (pid > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ExitWait::~ExitWait() {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (wake_ >= 0) ::close(wake_);
}

bool ExitWait::exited() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 &&
         errno == EINTR) {
  }
  return rc != 0 || info.si_pid == pid_;
}

bool ExitWait::wait(std::chrono::milliseconds limit) const {
  using clock = std::chrono::steady_clock;
  const bool forever = limit == std::chrono::milliseconds::max();
  const auto until = forever ? clock::time_point::max() : clock::now() + limit;
  for (;;) {
    if (exited()) return true;
    pollfd fds[2] = {{wake_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    int timeout = pidfd_ >= 0 ? -1 : 50;
    if (!forever) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
      if (left <= 0) return false;
      timeout = timeout < 0 ? static_cast<int>(std::min<long long>(left, 1 << 30))
                            : static_cast<int>(std::min<long long>(left, timeout));
    }
    int n = ::poll(fds, pidfd_ >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return exited();
    if (n > 0 && fds[0].revents) return exited();
  }
}

void ExitWait::cancel() {
  uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

bool try_wait_child(int pid, int* status) {
  int st = 0;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r != pid) return false;
  if (status) *status = decode_status(st);
  return true;
}

}  // namespace base
