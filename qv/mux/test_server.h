// A private tmux server for tests and benchmarks: its own socket in a fresh
// temporary folder, a minimal configuration, killed on destruction.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/mux/exec.h"

namespace qv::mux::testing {

class TmuxServer {
 public:
  TmuxServer() : sock_(dir_ / "sock"), conf_(dir_ / "tmux.conf") {
    (void)base::write_file(conf_, "set -g default-shell /bin/sh\nset -g history-limit 5000\n",
                           0644);
  }
  ~TmuxServer() { run({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // The global arguments that name this server.
  std::vector<std::string> server() const { return {"-f", conf_, "-S", sock_}; }
  const std::string& socket() const { return sock_; }
  const base::testing::TempDir& dir() const { return dir_; }

  base::RunResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"tmux"};
    for (const auto& a : server()) argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    base::RunOptions o;
    o.argv = argv;
    o.timeout = std::chrono::seconds(10);
    o.env_unset = {"TMUX", "TMUX_PANE"};
    auto r = base::run(o);
    return r ? *r : base::RunResult{};
  }
  // Trimmed standard output of a command.
  std::string out(std::vector<std::string> args) const { return trim(run(std::move(args)).out); }

 private:
  base::testing::TempDir dir_;
  std::string sock_;
  std::string conf_;
};

using base::testing::eventually;

}  // namespace qv::mux::testing
