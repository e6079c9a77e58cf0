#include "base/testing/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/run.h"
#include "base/spawn.h"

namespace base::testing {

using namespace std::chrono_literals;

Xvfb::Xvfb() {
  if (!on_path("Xvfb")) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // -displayfd: the server takes the first free display and writes its number.
  SpawnOptions o;
  o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  o.stdout_fd = fds[1];
  o.die_with_parent = true;
  auto c = spawn(o);
  ::close(fds[1]);
  std::string got;
  char buf[32];
  ssize_t n = 0;
  while (c && got.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0)
    got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (!c) return;
  pid_ = c->pid;
  if (got.find('\n') != std::string::npos) display_ = ":" + got.substr(0, got.find('\n'));
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_child(pid_);
}

bool Xvfb::xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "xdotool");
  auto r = run({.argv = std::move(args), .timeout = 10s, .env_set = {"DISPLAY=" + display_}});
  return r && r->exit_code == 0;
}

std::optional<std::string> Xvfb::window_of(int pid, int seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!display_.empty() && std::chrono::steady_clock::now() < end) {
    auto r = run({.argv = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                  .timeout = 5s,
                  .env_set = {"DISPLAY=" + display_}});
    if (r && r->exit_code == 0 && !r->out.empty()) return r->out.substr(0, r->out.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool on_path(const std::string& name) {
  auto r = run({.argv = {"sh", "-c", "command -v \"$0\" >/dev/null", name}, .timeout = 5s});
  return r && r->exit_code == 0;
}

}  // namespace base::testing
