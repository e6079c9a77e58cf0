#include "bench/bench_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"

namespace bench {

std::string Share::tmux(std::vector<std::string> args) const {
  using namespace std::chrono_literals;
  args.insert(args.begin(), "tmux");
  auto r = base::run({.argv = args,
                      .timeout = 10s,
                      .env_set = {"TMUX_TMPDIR=" + tmux_dir.path(), "SHELL=/bin/sh"},
                      .env_unset = {"TMUX", "TMUX_PANE"}});
  return r && r->ok() ? r->out : std::string();
}

bool Share::start() {
  using namespace std::chrono_literals;
  std::string ttyd = (std::filesystem::path(qv).parent_path() / "ttyd").string();
  int out = ::open((home / "share.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto c = base::spawn(
      {.argv = {qv, "__agent", "--port", "0", "--mux", "tmux", "--session", "bench"},
       .env_set = {"HOME=" + home.path(), "QUORVEL_HOME=" + data.path(),
                   "TMUX_TMPDIR=" + tmux_dir.path(), "QUORVEL_TTYD_BIN=" + ttyd,
                   "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
                   "QUORVEL_SHELL=/bin/sh", "SHELL=/bin/sh", "QUORVEL_TOKEN=" + token},
       .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TRACE", "CLAUDE_CONFIG_DIR"},
       .stdout_fd = out,
       .stderr_fd = out});
  ::close(out);
  if (!c) return false;
  pid = c->pid;
  for (int i = 0; i < 600 && port == 0; ++i) {
    std::this_thread::sleep_for(50ms);
    if (!std::filesystem::exists(data / "agents")) continue;
    for (auto& f : std::filesystem::directory_iterator(data / "agents"))
      if (f.path().extension() == ".json") {
        auto rec = nlohmann::json::parse(base::read_file(f.path()).value_or(""), nullptr, false);
        if (rec.is_object()) port = rec.value("port", 0);
      }
  }
  nlohmann::json rec = {{"pid", pid}, {"port", port}, {"token", token}};
  return port > 0 && base::write_file(data / "agent.json", rec.dump(), 0600);
}

std::string Share::log() const {
  return base::read_file(home / "share.log").value_or("");
}

Share::~Share() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    base::wait_child(pid);
  }
  tmux({"kill-server"});
}

std::vector<std::unique_ptr<Share>> StartShares(const std::string& other) {
  std::vector<std::unique_ptr<Share>> shares;
  shares.push_back(std::make_unique<Share>());
  if (!other.empty()) shares.push_back(std::make_unique<Share>(other));
  for (auto& s : shares)
    if (!s->start()) {
      std::fprintf(stderr, "a share did not start:\n%s\n", s->log().c_str());
      return {};
    }
  return shares;
}

}  // namespace bench
