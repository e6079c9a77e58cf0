// A real share for benchmarks: `qv __agent` of a development build (its ttyd
// beside it) on a private tmux server, with a temporary HOME and
// QUORVEL_HOME, one session "bench" and a fixed token. Its output goes to
// share.log in the temporary HOME; it is stopped, and its tmux server killed,
// when the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/testing.h"

namespace bench {

// Its members are compiled once, in bench_share.cpp, for every benchmark
// that starts a share.
struct Share {
  std::string qv;
  std::string token;
  base::testing::TempDir home, data, tmux_dir;
  int pid = 0, port = 0;

  explicit Share(std::string program = base::testing::program("qv-dev"),
                 std::string share_token = "bench-token")
      : qv(std::move(program)), token(std::move(share_token)) {}
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // A tmux command on the share's server; its output, or "" when it failed.
  std::string tmux(std::vector<std::string> args) const;
  // A stand-in Claude agent (bin/fakes/claude of this build) in a new
  // window of the session "bench", its hooks reaching this share; its pane's
  // id, or "" when tmux made none.
  std::string standInClaude(const std::string& window) const;
  // Tags `pane` as the worker `name` of `run` under the coordinator `parent`,
  // as the orchestration verbs find their workers.
  void tagWorker(const std::string& pane, const std::string& run, const std::string& parent,
                 const std::string& name) const;
  // $TMUX as a program in a pane of the share's tmux server finds it (its
  // socket, the server's pid, the session's index).
  std::string tmuxVariable() const;
  // How many of `panes` the share's /api/agents calls idle.
  int idleAmong(const std::vector<std::string>& panes) const;

  // Starts the share and waits (up to 30 s) until it has written its port.
  // agent.json then names it, so that hooks of stand-in agents reach it.
  bool start();

  std::string log() const;

  ~Share();
};

// A share's /api/agents/stream (server-sent events) as raw bytes: what a
// browser receives.
class AgentsStream {
 public:
  AgentsStream(int port, const std::string& token);
  ~AgentsStream();
  AgentsStream(const AgentsStream&) = delete;
  AgentsStream& operator=(const AgentsStream&) = delete;

  // Reads until `count` more events named `name` came, or `limit` passed.
  bool read_events(const std::string& name, int count, std::chrono::milliseconds limit);
  // When `text` came in what is read from now on; none when `limit` passed first.
  std::optional<std::chrono::steady_clock::time_point> read_text(const std::string& text,
                                                                 std::chrono::milliseconds limit);
  // Takes what came in a quiet moment too (events that follow the ones waited for).
  void settle();
  size_t bytes() const { return all_.size(); }
  size_t count(const std::string& name, size_t from) const;

 private:
  // What came within `wait`; false when the stream ended.
  bool take(int wait_ms);
  int fd_ = -1;
  std::string all_;
  size_t scanned_ = 0;
};

// Posts a Claude hook event for `pane` of the share's tmux server (its socket
// path) to /api/hook, as `qv hook` does; whether the share took it.
bool PostHook(const Share& share, const std::string& pane, const std::string& socket,
              const std::string& event);

// The builds a benchmark of shares measures: this build's qv-dev as "this
// build", then each qv-dev its arguments name (the first as "before").
std::vector<std::pair<std::string, std::string>> Builds(int argc, char** argv);

// A process's CPU time so far (user and system), in milliseconds.
double CpuMs(int pid);

// Our share and, when `other` names another qv-dev, its share too (to be
// measured beside ours as "before"), each started; none when one did not
// start (its log then goes to standard error).
std::vector<std::unique_ptr<Share>> StartShares(const std::string& other);

}  // namespace bench
