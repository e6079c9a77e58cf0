#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/clock.h"

namespace base::log {
namespace {

struct Destination {
  std::mutex mu;
  int fd = -1;
};

Destination& dest() {
  static Destination d;
  return d;
}

// 0 while no destination is installed.
std::atomic<int> max_level{0};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

bool install_file(const std::string& path, Level max) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto& d = dest();
  std::lock_guard lock(d.mu);
  if (d.fd >= 0) ::close(d.fd);
  d.fd = fd;
  max_level.store(static_cast<int>(max));
  return true;
}

void uninstall() {
  auto& d = dest();
  std::lock_guard lock(d.mu);
  max_level.store(0);
  if (d.fd >= 0) ::close(d.fd);
  d.fd = -1;
}

bool enabled(Level level) {
  return static_cast<int>(level) <= max_level.load(std::memory_order_relaxed);
}

std::string format_line(int64_t unix_ms, Level level, std::string_view message) {
  time_t secs = static_cast<time_t>(unix_ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02} [{}] {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     level_name(level), message);
}

void write(Level level, std::string_view /*target*/, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = format_line(now_ms(), level, message);
  auto& d = dest();
  std::lock_guard lock(d.mu);
  if (d.fd < 0) return;
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(d.fd, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace base::log
