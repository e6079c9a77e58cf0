// A real share (`qv __agent`, a development build) on a private tmux server,
// a temporary home and a temporary HOME, for tests that talk to it over
// loopback.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/sandbox.h"
#include "base/testing/testing.h"

namespace qv::testing {

class ShareProcess {
 public:
  // `program` runs the share (default: the build's qv-dev).
  ShareProcess(std::vector<std::string> args, std::vector<std::string> env = {},
               std::string program = {});

  // Starts the share again on the same home and tmux folder (after stop()).
  void restart();

  // Runs tmux on the share's private server; its standard output.
  std::string tmux(std::vector<std::string> args) const;

  // Writes <home>/agent.json as the launcher does, so that `qv hook` finds
  // this share and its token.
  void recordForHooks(const std::string& token) const;

 private:
  void start(int mode);

 public:
  ~ShareProcess();

  // Ends the share with SIGTERM; its exit status.
  int stop();

  std::string log() const;
  // The share's peak resident memory so far (VmHWM), in KiB; 0 when unknown.
  int64_t peakKiB() const;

  base::testing::TempDir home, tmux_dir;
  base::testing::ShellHome user_home;  // the share's HOME, and its folder
  std::vector<std::string> args_, env_;
  std::string program_;
  std::string data;  // the share's QUORVEL_HOME
  int pid = 0;
  int port = 0;
  int ttyd_pid = 0;
};

}  // namespace qv::testing
