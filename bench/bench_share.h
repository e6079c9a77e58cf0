// A real share for benchmarks: `qv __agent` of a development build (its ttyd
// beside it) on a private tmux server, with a temporary HOME and
// QUORVEL_HOME, one session "bench" and a fixed token. Its output goes to
// share.log in the temporary HOME; it is stopped, and its tmux server killed,
// when the object goes.
#pragma once

#include <memory>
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

  // Starts the share and waits (up to 30 s) until it has written its port.
  // agent.json then names it, so that hooks of stand-in agents reach it.
  bool start();

  std::string log() const;

  ~Share();
};

// Our share and, when `other` names another qv-dev, its share too (to be
// measured beside ours as "before"), each started; none when one did not
// start (its log then goes to standard error).
std::vector<std::unique_ptr<Share>> StartShares(const std::string& other);

}  // namespace bench
