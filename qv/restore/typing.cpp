#include "qv/restore/typing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/fs.h"
#include "base/proc_stat.h"
#include "qv/mux/exec.h"
#include "qv/proc/proc.h"
#include "qv/restore/capture.h"

namespace qv::restore {

namespace {

using namespace std::chrono_literals;

void send(const Context& ctx, const Tmux& tmux, const TypedLine& t) {
  (void)tmux.Run(ctx, {"send-keys", "-t", t.pane, "-l", "--", t.line});
  if (t.enter) (void)tmux.Run(ctx, {"send-keys", "-t", t.pane, "Enter"});
}

// Whether every process in the terminal's foreground group is a shell that
// reads its commands from the terminal; nothing when none is found.
std::optional<bool> shellInFront(dev_t terminal) {
  DIR* d = ::opendir("/proc");
  if (!d) return std::nullopt;
  std::vector<std::pair<int, base::ProcStat>> onTty;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    auto s = base::read_proc_stat(static_cast<int>(pid));
    if (s && s->tty != 0 && static_cast<dev_t>(s->tty) == terminal)
      onTty.emplace_back(static_cast<int>(pid), *s);
  }
  ::closedir(d);
  bool any = false;
  for (const auto& [pid, s] : onTty) {
    if (s.tpgid <= 0 || s.pgrp != s.tpgid) continue;
    any = true;
    auto args = proc::Args(pid);
    if (args.empty() || !IsShell(args[0])) return false;
    for (size_t i = 1; i < args.size(); ++i)
      if (args[i] == "-c" || (args[i].size() > 1 && args[i][0] == '-' && args[i][1] != '-' &&
                              args[i].find('c') != std::string::npos))
        return false;
  }
  if (!any) return std::nullopt;
  return true;
}

}  // namespace

std::pair<bool, bool> Editing(const std::string& tty) {
  if (tty.empty()) return {false, false};
  int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {false, false};
  struct termios t {};
  struct stat st {};
  bool got = ::tcgetattr(fd, &t) == 0 && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!got) return {false, false};
  if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO)) return {true, true};
  auto shell = shellInFront(st.st_rdev);
  if (!shell) return {false, true};
  return {*shell, true};
}

void typeWhenReady(const Context& ctx, const Tmux& tmux, const std::vector<TypedLine>& lines) {
  if (lines.empty()) return;
  struct Waiting {
    TypedLine line;
    std::string tty;
  };
  std::vector<Waiting> left;
  for (const auto& t : lines) {
    auto out = tmux.Run(ctx, {"display-message", "-p", "-t", t.pane, "#{pane_tty}"});
    left.push_back({t, out ? mux::trim(*out) : std::string()});
  }
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (true) {
    std::vector<Waiting> still;
    for (auto& w : left) {
      auto [editing, known] = Editing(w.tty);
      if (editing || !known)
        send(ctx, tmux, w.line);
      else
        still.push_back(std::move(w));
    }
    left = std::move(still);
    if (left.empty() || std::chrono::steady_clock::now() >= deadline || ctx.done()) break;
    // Whether a shell edits its line shows only in /proc, which sends no
    // notice: look again shortly.
    auto nap = ctx.limit(100ms);
    if (nap > 0ms) std::this_thread::sleep_for(nap);
  }
  for (const auto& w : left) send(ctx, tmux, w.line);
}

void TypeWhenReady(const Context& ctx, const Tmux& tmux, const std::string& pane,
                   const std::string& line) {
  typeWhenReady(ctx, tmux, {TypedLine{pane, line, true}});
}

}  // namespace qv::restore
