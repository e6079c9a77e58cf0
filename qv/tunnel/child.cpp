#include "qv/tunnel/child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/fs.h"
#include "base/spawn.h"
#include "qv/home/home.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"

namespace qv::tunnel {

namespace {

constexpr int64_t kFollowLimit = 1 << 20;

}  // namespace

TunnelProc::TunnelProc() = default;

TunnelProc::~TunnelProc() {
  release();
  stopWait_.close();
  if (exit_) exit_->cancel();
  if (waiter_.joinable()) waiter_.join();
}

void TunnelProc::setURL(const std::string& url) {
  std::lock_guard lock(mu_);
  url_ = url;
}

std::string TunnelProc::URL() const {
  std::lock_guard lock(mu_);
  return url_;
}

void TunnelProc::follow(int64_t offset, std::shared_ptr<TunnelWatch> watch,
                        std::chrono::milliseconds interval) {
  std::lock_guard lock(followMu_);
  if (follower_.joinable() || stopFollow_.closed()) return;
  follower_ = std::thread([this, offset, watch = std::move(watch), interval] {
    followLog(
        logPath, offset, [&](std::string_view b) { watch->write(b); }, interval, stopFollow_);
  });
}

void TunnelProc::release() {
  std::lock_guard lock(followMu_);
  stopFollow_.close();
  if (follower_.joinable()) follower_.join();
}

void TunnelProc::awaitExit(std::shared_ptr<ExitQueue> end) {
  if (waiter_.joinable()) return;
  exit_ = std::make_unique<base::ExitWait>(pid);
  waiter_ = std::thread([this, end = std::move(end)] {
    if (!exit_->wait()) return;  // the record is going away
    int status = reapAndClose();
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      end->put(std::nullopt);
    } else if (status >= 0 && WIFEXITED(status)) {
      end->put("exit status " + std::to_string(WEXITSTATUS(status)));
    } else if (status >= 0 && WIFSIGNALED(status)) {
      end->put(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
    } else {
      end->put("wait failed");
    }
  });
}

void TunnelProc::awaitAdopted(std::shared_ptr<ExitQueue> end, std::chrono::milliseconds interval) {
  if (waiter_.joinable()) return;
  waiter_ = std::thread([this, end = std::move(end), interval] {
    if (!watchPID(pid, startTime, interval, stopWait_)) return;
    done->close();
    // Not ours to reap; whatever is left of its group is no longer the tunnel.
    proc::Forget(pid);
    end->put(std::nullopt);
  });
}

void TunnelProc::stop() {
  release();
  {
    std::lock_guard lock(killMu_);
    if (alive() && pid > 1) {
      if (own) {
        // Not yet reaped: the group's id is still the child's.
        ::kill(-pid, SIGKILL);
      } else if (startTime == 0 || proc::StartTime(pid) == startTime) {
        (void)proc::Kill(pid);
      }
    }
  }
  if (!logPath.empty()) std::remove(logPath.c_str());
}

int TunnelProc::reapAndClose() {
  std::lock_guard lock(killMu_);
  int status = proc::Reap(pid);
  done->close();
  return status;
}

std::string tunnelLogPath(int port) {
  return base::join(base::join(home::Dir(), "agents"), std::to_string(port) + ".tunnel.log");
}

base::Result<int> openTunnelLog(const std::string& path) {
  if (auto r = base::make_dirs(base::dirname(path), 0755); !r) return base::fail(r.error());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno));
  return fd;
}

int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void followLog(const std::string& path, int64_t offset,
               const std::function<void(std::string_view)>& writer,
               std::chrono::milliseconds interval, const Signal& stop) {
  std::vector<char> buf(32 * 1024);
  // After the stop, one last pass copies what the child wrote since the
  // previous one: its last lines before it ended are the ones that matter.
  for (bool last = false;; last = last || stop.wait_for(interval)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) st.st_size = 0;
      if (st.st_size < offset) offset = 0;  // emptied
      // A pass copies what the file held when it began: a child that writes
      // faster than the writer takes it would otherwise keep the pass, and
      // the release waiting on it, going for ever.
      const int64_t end = st.st_size;
      while (offset < end) {
        size_t want =
            static_cast<size_t>(std::min<int64_t>(end - offset, static_cast<int64_t>(buf.size())));
        ssize_t n = ::pread(fd, buf.data(), want, offset);
        if (n <= 0) break;
        writer(std::string_view(buf.data(), static_cast<size_t>(n)));
        offset += n;
      }
      ::close(fd);
      if (offset > kFollowLimit && ::truncate(path.c_str(), 0) == 0) offset = 0;
    }
    if (last) return;
  }
}

base::Result<Started> startTunnel(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& logPath, Writer out,
                                  std::function<void(const std::string&)> found,
                                  std::chrono::milliseconds followEvery) {
  auto log = openTunnelLog(logPath);
  if (!log) return base::fail("could not open " + logPath + ": " + log.error().text());
  base::SpawnOptions o;
  o.argv = {program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdout_fd = *log;
  o.stderr_fd = *log;
  auto child = base::spawn(o);
  ::close(*log);
  if (!child) {
    std::remove(logPath.c_str());
    return base::fail(child.error());
  }
  proc::ContainTunnel(child->pid);

  auto p = std::make_shared<TunnelProc>();
  p->pid = child->pid;
  p->own = true;
  p->logPath = logPath;
  auto end = std::make_shared<ExitQueue>();
  p->awaitExit(end);
  // The follower is the record's own: it may refer to it plainly.
  TunnelProc* self = p.get();
  auto watch = std::make_shared<TunnelWatch>(
      std::move(out), [self, found = std::move(found)](const std::string& url) {
        self->setURL(url);
        if (found) found(url);
      });
  p->follow(0, std::move(watch), followEvery);
  return Started{p, end};
}

bool watchPID(int pid, uint64_t started, std::chrono::milliseconds interval, const Signal& stop) {
  // A process that now has another start time is not the one watched.
  while (pid > 0 && proc::Probe(pid) == proc::State::Running &&
         (started == 0 || proc::StartTime(pid) == started)) {
    if (stop.wait_for(interval)) return false;
  }
  return true;
}

Started adoptTunnel(int pid, const std::string& url, std::chrono::milliseconds interval) {
  auto p = std::make_shared<TunnelProc>();
  p->pid = pid;
  p->startTime = pid > 0 ? proc::StartTime(pid) : 0;
  p->setURL(url);
  auto end = std::make_shared<ExitQueue>();
  p->awaitAdopted(end, interval);
  return Started{p, end};
}

}  // namespace qv::tunnel
