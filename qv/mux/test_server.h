// A private tmux server for tests and benchmarks: its own socket in a fresh
// temporary folder, a minimal configuration, shells that start with a HOME
// of their own and no start-up files, killed on destruction.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/sandbox.h"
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
  // The HOME of the server and its shells.
  const std::string& home() const { return home_.path(); }

  base::RunResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"tmux"};
    for (const auto& a : server()) argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    base::RunOptions o;
    o.argv = argv;
    o.timeout = std::chrono::seconds(10);
    // The server takes its environment from the command that starts it.
    o.env_set = base::testing::shell_env(home_.path());
    o.env_unset = base::testing::shell_env_unset();
    o.cwd = home_.path();
    auto r = base::run(o);
    return r ? *r : base::RunResult{};
  }
  // Trimmed standard output of a command.
  std::string out(std::vector<std::string> args) const { return trim(run(std::move(args)).out); }
  // Stops the server and waits until it has gone: tmux answers kill-server
  // before the server ends, and a command given meanwhile still finds its
  // sessions. Whether it went.
  bool stop() const {
    run({"kill-server"});
    return base::testing::eventually([&] { return !run({"list-sessions"}).ok(); });
  }

 private:
  base::testing::TempDir dir_;
  base::testing::ShellHome home_;
  std::string sock_;
  std::string conf_;
};

using base::testing::eventually;

}  // namespace qv::mux::testing
