#include "base/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace base {

namespace {

template <typename T>
bool number(std::string_view w, T& out) {
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
  return ec == std::errc() && p == w.data() + w.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  ProcStat s;
  // Fields by their number in the line: 3 is the state, 20 the threads, 24
  // the resident size.
  int field = 2;
  size_t i = 0;
  while (field < 24) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    if (i >= rest.size()) return std::nullopt;
    size_t e = rest.find(' ', i);
    if (e == std::string_view::npos) e = rest.size();
    std::string_view w = rest.substr(i, e - i);
    if (!w.empty() && w.back() == '\n') w.remove_suffix(1);
    i = e;
    bool ok = true;
    switch (++field) {
      case 3:
        ok = w.size() == 1;
        s.state = w.empty() ? 0 : w[0];
        break;
      case 4:
        ok = number(w, s.ppid);
        break;
      case 5:
        ok = number(w, s.pgrp);
        break;
      case 6:
        ok = number(w, s.session);
        break;
      case 7:
        ok = number(w, s.tty);
        break;
      case 8:
        ok = number(w, s.tpgid);
        break;
      case 14:
        ok = number(w, s.utime);
        break;
      case 15:
        ok = number(w, s.stime);
        break;
      case 20:
        ok = number(w, s.threads);
        break;
      case 22:
        ok = number(w, s.starttime);
        break;
      case 24:
        ok = number(w, s.rss);
        break;
      default:
        break;
    }
    if (!ok) return std::nullopt;
  }
  return s;
}

std::optional<ProcStat> read_proc_stat(int pid) {
  if (pid <= 0) return std::nullopt;
  // One read into the stack: the line is well under a kilobyte, and the
  // walks of every process on the machine call this for each.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return parse_proc_stat(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace base
