#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "base/fs.h"
#include "qv/restore/restore.h"

namespace qv::restore {

using namespace std::chrono_literals;

namespace {

struct procStat {
  int pid = 0, session = 0, tty = 0, tpgid = 0;
  char state = '?';
};

std::optional<procStat> readStat(int pid) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  size_t close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  procStat s;
  s.pid = pid;
  long long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  if (std::sscanf(text->c_str() + close + 2, "%c %lld %lld %lld %lld %lld", &s.state, &ppid, &pgrp,
                  &session, &tty, &tpgid) != 6)
    return std::nullopt;
  s.session = static_cast<int>(session);
  s.tty = static_cast<int>(tty);
  s.tpgid = static_cast<int>(tpgid);
  return s;
}

}  // namespace

// The shell that leads the terminal's session is at its prompt when it holds
// the terminal's foreground and sleeps waiting for input rather than for a
// child of its own.
Readiness Editing(const std::string& terminal) {
  struct stat st {};
  if (terminal.empty() || ::stat(terminal.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const int dev = static_cast<int>(st.st_rdev);
  std::optional<procStat> leader;
  DIR* d = ::opendir("/proc");
  if (!d) return {};
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    auto s = readStat(static_cast<int>(pid));
    if (s && s->tty == dev && s->pid == s->session) {
      leader = s;
      break;
    }
  }
  ::closedir(d);
  if (!leader || leader->tpgid <= 0) return {};
  if (leader->tpgid != leader->pid) return {false, true};
  if (leader->state != 'S') return {false, true};
  std::string wchan =
      mux::trim(base::read_file("/proc/" + std::to_string(leader->pid) + "/wchan").value_or(""));
  // Systems that hide where a process sleeps leave it untold.
  if (wchan.empty() || wchan == "0") return {};
  return {wchan != "do_wait", true};
}

void typeWhenReady(const base::Context& ctx, const Tmux& runner, const std::vector<typed>& lines) {
  if (lines.empty()) return;
  std::vector<std::string> terminals;
  for (const auto& t : lines) {
    auto tty = runner.Run(ctx, {"display-message", "-p", "-t", t.pane, "#{pane_tty}"});
    terminals.push_back(tty ? mux::trim(*tty) : std::string());
  }
  auto type = [&](const typed& t) {
    (void)runner.Run(ctx, {"send-keys", "-t", t.pane, "-l", "--", t.line});
    if (t.enter) (void)runner.Run(ctx, {"send-keys", "-t", t.pane, "Enter"});
  };
  std::vector<bool> waiting(lines.size(), true);
  const auto deadline = std::chrono::steady_clock::now() + kTypeWait;
  for (;;) {
    bool any = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!waiting[i]) continue;
      auto r = Editing(terminals[i]);
      if (r.editing || !r.known) {
        type(lines[i]);
        waiting[i] = false;
      } else {
        any = true;
      }
    }
    if (!any || std::chrono::steady_clock::now() >= deadline || ctx.done()) break;
    std::this_thread::sleep_for(100ms);
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (waiting[i]) type(lines[i]);
}

void TypeWhenReady(const base::Context& ctx, const Tmux& runner, const std::string& pane,
                   const std::string& line) {
  typeWhenReady(ctx, runner, {{pane, line, true}});
}

}  // namespace qv::restore
