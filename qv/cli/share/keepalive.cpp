// qv __keepalive: every 15 s, a share is started when none runs, none is
// starting and the user did not stop it; the share it started is never
// stopped by it.
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/spawn.h"
#include "qv/cli/markers.h"
#include "qv/cli/share/kept.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/share/service.h"
#include "qv/cli/verbs.h"
#include "qv/state/state.h"

namespace qv::cli {

namespace {

using Clock = std::chrono::steady_clock;

void say(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char at[32];
  std::strftime(at, sizeof at, "%Y-%m-%d %H:%M:%S", &local);
  std::printf("%s  %s\n", at, message.c_str());
  std::fflush(stdout);
}

// Runs the program with the start arguments, its output ours; "" when it
// ended with status 0, else the failure.
std::string runStart(const std::string& program, const std::vector<std::string>& args,
                     std::vector<std::string> env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child =
      base::spawn({.argv = argv, .env_set = std::move(env), .stdout_fd = 1, .stderr_fd = 2});
  if (!child) return child.error().text();
  int status = base::wait_child(child->pid);
  if (status == 0) return {};
  if (status > 128) return "signal " + std::to_string(status - 128);
  return "exit status " + std::to_string(status);
}

}  // namespace

int keepaliveCommand(const Args& args) {
  std::vector<std::string> startArgs = startArgsFrom(args);
  // Interrupt and SIGTERM are taken only between passes; the children get
  // the signals back unblocked.
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGINT);
  sigaddset(&caught, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &caught, nullptr);

  say(fmt::format("keep-alive for qv {}: {}", Version(), fmt::join(startArgs, " ")));
  std::vector<Clock::time_point> failures;
  for (;;) {
    // One that runs but does not answer is not started again beside.
    bool running = state::Look().presence != state::Presence::None;
    KeepaliveStep step = decideKeepalive(running, startUnderWay(), wasStopped(), failures,
                                         Clock::now(), !keptBinaries().empty());
    std::string program;
    std::vector<std::string> env;
    if (step == KeepaliveStep::startKept) {
      Kept k = previousWorking(Version());
      if (k.path.empty()) {
        step = KeepaliveStep::start;
      } else {
        say(fmt::format("3 starts failed in 10m0s; starting {} instead", k.version));
        program = k.path;
        env.push_back("QV_FALLBACK_FROM=" + Version());
      }
    }
    if (step == KeepaliveStep::start) {
      say("no share running; starting one");
      auto self = selfPath();
      program = self ? *self : std::string("/proc/self/exe");
    }
    if (step != KeepaliveStep::nothing) {
      std::string failed = runStart(program, startArgs, env);
      if (!failed.empty() || !state::Running()) {
        failures.push_back(Clock::now());
        say("start failed: " + (failed.empty() ? std::string("<nil>") : failed));
      } else {
        failures.clear();
        say("share running");
      }
    }
    timespec wait{15, 0};
    int sig = ::sigtimedwait(&caught, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM) {
      say("keep-alive stopping; the share, if any, keeps running");
      return 0;
    }
  }
}

}  // namespace qv::cli
