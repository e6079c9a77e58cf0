#include "tests/share_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/sandbox.h"
#include "base/testing/testing.h"

namespace qv::testing {

ShareProcess::ShareProcess(std::vector<std::string> args, std::vector<std::string> env,
                           std::string program)
    : args_(std::move(args)), env_(std::move(env)), program_(std::move(program)) {
  start(O_TRUNC);
}

void ShareProcess::restart() {
  stop();
  port = 0;
  start(O_APPEND);
}

std::string ShareProcess::tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), "tmux");
  std::vector<std::string> env = base::testing::shell_env(user_home.path());
  env.push_back("TMUX_TMPDIR=" + tmux_dir.path());
  auto r = base::run({.argv = args,
                      .timeout = std::chrono::seconds(10),
                      .env_set = env,
                      .env_unset = base::testing::shell_env_unset(),
                      .cwd = user_home.path()});
  return r ? r->out : std::string();
}

void ShareProcess::recordForHooks(const std::string& token) const {
  nlohmann::json rec = {{"pid", pid}, {"port", port}, {"token", token}};
  ASSERT_TRUE(base::write_file(home / "agent.json", rec.dump(), 0600));
}

void ShareProcess::start(int mode) {
  using base::testing::program;
  std::vector<std::string> e = {
      "QUORVEL_HOME=" + home.path(),
      "TMUX_TMPDIR=" + tmux_dir.path(),
      "QUORVEL_TTYD_BIN=" + program("ttyd"),
      "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
      "QUORVEL_SHELL=/bin/sh",
  };
  // Shells in tmux panes start without the user's start-up files; the
  // coding agents' settings are found under HOME, and a share brings
  // outdated hooks there up to date: never the real ones.
  for (auto& v : base::testing::shell_env(user_home.path())) e.push_back(v);
  e.insert(e.end(), env_.begin(), env_.end());
  // A QUORVEL_HOME among `env` (a second share on the same home) wins.
  data = home.path();
  for (auto& v : env_)
    if (v.starts_with("QUORVEL_HOME=")) data = v.substr(13);
  std::vector<std::string> argv = {program_.empty() ? program("qv-dev") : program_, "__agent"};
  argv.insert(argv.end(), args_.begin(), args_.end());
  std::vector<std::string> unset = base::testing::shell_env_unset();
  unset.insert(unset.end(), {"QUORVEL_TRACE", "QUORVEL_TOKEN"});
  int out = ::open((home / "share.log").c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0644);
  auto c = base::spawn({.argv = argv,
                        .env_set = e,
                        .env_unset = unset,
                        .cwd = user_home.path(),
                        .stdout_fd = out,
                        .stderr_fd = out});
  ::close(out);
  if (!c) {
    ADD_FAILURE() << c.error().text();
    return;
  }
  pid = c->pid;
  using namespace std::chrono_literals;
  const size_t from = mode == O_APPEND ? log().size() : 0;
  for (int i = 0; i < 300 && port == 0; ++i) {
    if (log().find("  auth ", from) != std::string::npos) {
      for (auto& f : std::filesystem::directory_iterator(data + "/agents")) {
        if (f.path().extension() != ".json") continue;  // the tunnel's log lies beside
        auto rec = nlohmann::json::parse(base::read_file(f.path()).value());
        // Another share on the same home has its own record.
        if (rec.value("pid", 0) != pid) continue;
        port = rec["port"];
        ttyd_pid = rec["ttydPid"];
      }
    }
    int status;
    if (base::try_wait_child(pid, &status)) {
      ADD_FAILURE() << "the share ended: " << log();
      pid = 0;
      return;
    }
    if (port == 0) std::this_thread::sleep_for(50ms);
  }
  if (port == 0) ADD_FAILURE() << "the share did not start: " << log();
}

ShareProcess::~ShareProcess() {
  stop();
  base::run({.argv = {"tmux", "kill-server"},
             .timeout = std::chrono::seconds(5),
             .env_set = {"TMUX_TMPDIR=" + tmux_dir.path()},
             .env_unset = {"TMUX"}});
}

int ShareProcess::stop() {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = base::wait_child(pid);
  pid = 0;
  return status;
}

int64_t ShareProcess::peakKiB() const {
  auto status = base::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 6);
}

std::string ShareProcess::log() const {
  std::string text = base::read_file(home / "share.log").value_or("");
  // A share that ended under a test says nothing of it in its log: how it
  // ended, from the kernel (the child is left to be reaped by stop()).
  siginfo_t info{};
  if (pid > 0 && ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid)
    text += info.si_code == CLD_EXITED
                ? "[the share exited with status " + std::to_string(info.si_status) + "]\n"
                : "[the share was ended by signal " + std::to_string(info.si_status) + "]\n";
  return text;
}

}  // namespace qv::testing
