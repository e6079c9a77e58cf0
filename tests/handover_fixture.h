// A machine for moving shares: a temporary home and HOME, a private tmux
// server, the fake cloudflared on PATH, and our packed `qv` run as a user
// runs it. Everything started here is ended when it goes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"
#include "qv/proc/proc.h"

namespace qv::testing {

using namespace std::chrono_literals;

struct Ran {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class MoveMachine {
 public:
  base::testing::TempDir home, tmux, user, scratch;
  std::string starts = scratch / "cloudflared-starts";
  std::vector<int> extra;  // processes the test started besides shares

  ~MoveMachine() {
    const std::string mark = "QUORVEL_HOME=" + home.path();
    for (int pid : sharePids()) base::testing::signal_marked(pid, SIGTERM, mark);
    base::testing::eventually([&] { return sharePids().empty(); }, 10s);
    for (int pid : sharePids()) base::testing::signal_marked(pid, SIGKILL, mark);
    // The stand-in tunnels ended long ago may have left their pids to others.
    for (auto& [pid, port, url] : cloudflaredStarts())
      base::testing::signal_marked(pid, SIGKILL, "FAKE_CLOUDFLARED_PORTS=" + starts);
    for (int pid : extra)
      if (pid > 1) {
        ::kill(pid, SIGKILL);
        base::wait_child(pid);
      }
    base::run({.argv = {"tmux", "kill-server"},
               .timeout = 10s,
               .env_set = {"TMUX_TMPDIR=" + tmux.path()},
               .env_unset = {"TMUX"}});
  }

  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::string fakes = base::dirname(base::testing::program("fakes/cloudflared"));
    std::vector<std::string> e = {"QUORVEL_HOME=" + home.path(),
                                  "TMUX_TMPDIR=" + tmux.path(),
                                  "SHELL=/bin/sh",
                                  "QUORVEL_SHELL=/bin/sh",
                                  "HOME=" + user.path(),
                                  "PATH=" + fakes + ":" + std::getenv("PATH"),
                                  "FAKE_CLOUDFLARED=serve",
                                  "FAKE_CLOUDFLARED_PORTS=" + starts};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  static std::vector<std::string> unset() {
    return {"TMUX",           "TMUX_PANE",         "QUORVEL_TOKEN",    "QUORVEL_TRACE",
            "QUORVEL_DIST",   "QUORVEL_TTYD_BIN",  "QUORVEL_TMUX_BIN", "QV_FALLBACK_FROM",
            "QUORVEL_SELF",   "QUORVEL_TELEMETRY", "NO_COLOR",         "CLAUDE_CONFIG_DIR",
            "CODEX_HOME",     "XDG_CONFIG_HOME",   "QUORVEL_CONTROL",  "PI_CODING_AGENT_DIR",
            "KIMI_CODE_HOME", "QWEN_HOME"};
  }

  Ran qv(std::vector<std::string> args, std::vector<std::string> more = {}) const {
    args.insert(args.begin(), base::testing::program("qv"));
    auto r = base::run({.argv = args, .timeout = 180s, .env_set = env(more), .env_unset = unset()});
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    return {r->exit_code >= 0 ? r->exit_code : 128 + r->term_signal, r->out, r->err};
  }

  std::optional<nlohmann::json> agent() const {
    auto text = base::read_file(home / "agent.json");
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }
  void writeAgent(const nlohmann::json& j) const {
    ASSERT_TRUE(base::write_file(home / "agent.json", j.dump(2), 0600));
  }
  std::string log() const { return base::read_file(home / "agent.log").value_or(""); }

  // "<pid> <port> <url>" for every start of the fake cloudflared.
  std::vector<std::tuple<int, int, std::string>> cloudflaredStarts() const {
    std::vector<std::tuple<int, int, std::string>> out;
    std::ifstream f(starts);
    int pid, port;
    std::string url;
    while (f >> pid >> port >> url) out.emplace_back(pid, port, url);
    return out;
  }

  // The share processes of this home that run now.
  std::vector<int> sharePids() const {
    std::vector<int> out;
    const std::string mark = "QUORVEL_HOME=" + home.path();
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
      int pid = std::atoi(e.path().filename().c_str());
      if (pid <= 1 || !proc::Alive(pid)) continue;
      auto args = proc::Args(pid);
      if (args.size() < 2 || args[1] != "__agent") continue;
      if (base::testing::marked(pid, mark)) out.push_back(pid);
    }
    return out;
  }

  // A long `sleep` of our own, as a stand-in for an unrelated process.
  int sleeper() {
    auto c = base::spawn({.argv = {"sleep", "600"}});
    EXPECT_TRUE(c);
    if (!c) return 0;
    extra.push_back(c->pid);
    return c->pid;
  }

  // GET/POST on the share's loopback port with its token.
  static base::Result<base::HttpAnswer> call(
      int port, const std::string& token, const std::string& method, const std::string& target,
      std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (!token.empty()) headers.emplace_back("x-quorvel-token", token);
    return base::http_request(
        {.method = method, .port = port, .target = target, .headers = headers, .limit = 5s});
  }
};

}  // namespace qv::testing
