#include "qv/proc/proc.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/proc_stat.h"

namespace qv::proc {

namespace {

base::Status send(int pid, int sig) {
  if (pid <= 1) return base::fail("refusing to signal process " + std::to_string(pid));
  if (::kill(pid, sig) != 0)
    return base::fail(base::sys_error(errno, "kill " + std::to_string(pid)));
  return {};
}

// Until one of the processes ends or `limit` passes. A pidfd turns readable
// once its process has exited (a zombie too, which counts as gone); where
// the system gives none, this looks again after `fallback`.
void awaitEnd(const std::vector<int>& pids, std::chrono::milliseconds limit,
              std::chrono::milliseconds fallback) {
  std::vector<pollfd> fds;
  bool every = true;
  for (int pid : pids) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
      every = false;
    else
      fds.push_back({fd, POLLIN, 0});
  }
  auto wait = every ? limit : std::min(limit, fallback);
  int timeout = wait == std::chrono::milliseconds::max()
                    ? -1
                    : static_cast<int>(std::min<long long>(wait.count(), 1 << 30));
  while (::poll(fds.data(), fds.size(), timeout) < 0 && errno == EINTR) {
  }
  for (auto& p : fds) ::close(p.fd);
}

}  // namespace

State Probe(int pid) {
  if (pid <= 0) return State::Gone;
  if (::kill(pid, 0) != 0) {
    if (errno == EPERM) return State::CannotTell;
    return State::Gone;
  }
  auto s = base::read_proc_stat(pid);
  return s && s->gone() ? State::Gone : State::Running;
}

std::optional<Held> Held::Open(int pid, unsigned long long start) {
  if (pid <= 0) return std::nullopt;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  Held h(pid, fd);
  // Read once the pidfd is open: a start that matches is the held one's.
  if (h.Ended() || (start > 0 && StartTime(pid) != start)) return std::nullopt;
  return h;
}

Held::Held(Held&& o) noexcept : pid_(o.pid_), fd_(std::exchange(o.fd_, -1)) {}

Held& Held::operator=(Held&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    pid_ = o.pid_;
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

bool Held::Ended() const {
  pollfd p{fd_, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n != 0;
}

bool Alive(int pid) {
  return pid > 0 && Probe(pid) == State::Running;
}

unsigned long long StartTime(int pid) {
  auto s = base::read_proc_stat(pid);
  return s ? s->starttime : 0;
}

namespace {

constexpr std::string_view kDeleted = " (deleted)";

std::string exeLink(int pid) {
  if (pid <= 0) return {};
  char buf[PATH_MAX];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string Exe(int pid) {
  std::string exe = exeLink(pid);
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

std::vector<std::string> Args(int pid) {
  std::vector<std::string> out;
  if (pid <= 0) return out;
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    out.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

bool RunsProgram(int pid, const std::string& path) {
  if (pid <= 0 || path.empty()) return false;
  struct stat running {
  }, wanted{};
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
  if (::stat(path.c_str(), &wanted) == 0 && running.st_dev == wanted.st_dev &&
      running.st_ino == wanted.st_ino)
    return true;
  // Replaced since it started (an upgrade in place): the kernel names the old
  // file by its path and marks it deleted.
  std::string exe = exeLink(pid);
  if (!exe.ends_with(kDeleted)) return false;
  exe.resize(exe.size() - kDeleted.size());
  char real[PATH_MAX];
  std::string want = ::realpath(path.c_str(), real) ? std::string(real) : path;
  return exe == want;
}

base::Status Kill(int pid) {
  return send(pid, SIGKILL);
}

base::Status Terminate(int pid) {
  return send(pid, SIGTERM);
}

void EnableVT() {}

void Guard(int parent, int child) {
  using namespace std::chrono_literals;
  if (parent <= 0 || child <= 0) return;
  while (Probe(child) == State::Running) {
    if (Probe(parent) == State::Gone) {
      (void)Kill(child);
      auto until = std::chrono::steady_clock::now() + 2s;
      while (Probe(child) == State::Running) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        awaitEnd({child}, left, 100ms);
      }
      if (Probe(child) == State::Running) (void)Kill(child);
      return;
    }
    awaitEnd({parent, child}, std::chrono::milliseconds::max(), 1s);
  }
}

}  // namespace qv::proc
