// The foreground process of a terminal, read from /proc: the process whose
// controlling terminal is the given one and whose group is the terminal's
// foreground group (its leader when it is still there).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fs.h"
#include "qv/cmdicon/cmdicon.h"

namespace qv::cmdicon {
namespace {

struct Stat {
  long pgrp = 0;
  long tty = 0;
  long tpgid = 0;
};

// Fields after the command name in /proc/<pid>/stat: state ppid pgrp session tty_nr tpgid.
bool read_stat(std::string_view pid, Stat& st) {
  // One small read per process: this runs over every process of the system.
  char path[64];
  if (pid.size() > 20) return false;
  std::snprintf(path, sizeof path, "/proc/%.*s/stat", static_cast<int>(pid.size()), pid.data());
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* close = std::strrchr(buf, ')');
  if (!close) return false;
  const char* p = close + 1;
  char* end = nullptr;
  long fields[6] = {};
  // Skip the state letter.
  while (*p == ' ') ++p;
  if (!*p) return false;
  ++p;
  for (int i = 1; i < 6; ++i) {
    fields[i] = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
  }
  st.pgrp = fields[2];
  st.tty = fields[4];
  st.tpgid = fields[5];
  return true;
}

std::vector<std::string> read_cmdline(const std::string& pid) {
  auto text = base::read_file("/proc/" + pid + "/cmdline");
  std::vector<std::string> args;
  if (!text) return args;
  size_t start = 0;
  while (start < text->size()) {
    size_t nul = text->find('\0', start);
    if (nul == std::string::npos) nul = text->size();
    args.push_back(text->substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

}  // namespace

std::vector<std::string> ForegroundArgs(std::string_view terminal) {
  if (terminal.empty()) return {};
  struct stat ts;
  if (::stat(std::string(terminal).c_str(), &ts) != 0 || !S_ISCHR(ts.st_mode)) return {};
  unsigned want_major = major(ts.st_rdev), want_minor = minor(ts.st_rdev);

  DIR* dir = ::opendir("/proc");
  if (!dir) return {};
  std::string member;  // some process of the foreground group, when the leader is gone
  std::string leader;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    long pid = 0;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || ptr != name.data() + name.size() || pid <= 0) continue;
    Stat st;
    if (!read_stat(name, st)) continue;
    unsigned tty = static_cast<unsigned>(st.tty);
    unsigned maj = (tty >> 8) & 0xfff, min = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    if (st.tty == 0 || maj != want_major || min != want_minor) continue;
    if (st.tpgid <= 0 || st.pgrp != st.tpgid) continue;
    if (pid == st.tpgid) {
      leader = name;
      break;
    }
    if (member.empty()) member = name;
  }
  ::closedir(dir);
  const std::string& pick = !leader.empty() ? leader : member;
  if (pick.empty()) return {};
  return read_cmdline(pick);
}

}  // namespace qv::cmdicon
