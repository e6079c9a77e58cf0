#include "base/testing/xvfb.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"

namespace base::testing {

using namespace std::chrono_literals;

Xvfb::Xvfb(const std::string& screen, const std::string& fbdir) : fbdir_(fbdir) {
  if (!on_path("Xvfb")) return;
  for (int tries = 0, n = 100 + static_cast<int>(::getpid() % 300); tries < 50 && pid_ <= 0;
       ++tries, ++n) {
    const std::string num = std::to_string(n);
    if (exists("/tmp/.X11-unix/X" + num) || exists("/tmp/.X" + num + "-lock")) continue;
    SpawnOptions o;
    o.argv = {"Xvfb", ":" + num, "-screen", "0", screen, "-nolisten", "tcp"};
    if (!fbdir.empty()) o.argv.insert(o.argv.end(), {"-fbdir", fbdir});
    o.die_with_parent = true;
    auto c = spawn(o);
    if (!c) return;
    // Up when its socket is there and the lock names it: another server
    // that took the number a moment before has a socket there too, and ours
    // is on its way out. Gone when it ends.
    int status = 0;
    for (int i = 0; i < 250 && pid_ <= 0; ++i) {
      if (try_wait_child(c->pid, &status)) break;
      auto lock = read_file("/tmp/.X" + num + "-lock");
      if (lock && std::atoi(lock->c_str()) == c->pid && exists("/tmp/.X11-unix/X" + num)) {
        pid_ = c->pid;
        display_ = ":" + num;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    if (pid_ <= 0 && !try_wait_child(c->pid, &status)) {
      ::kill(c->pid, SIGKILL);
      wait_child(c->pid);
    }
  }
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_child(pid_);
}

std::string Xvfb::screen() const {
  if (fbdir_.empty() || pid_ <= 0) return {};
  return read_file(fbdir_ + "/Xvfb_screen0").value_or("");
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
