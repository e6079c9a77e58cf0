// A temporary HOME and qv home for tests that run `qv hooks` and the
// coding agents' stand-ins as whole programs: our qv is on PATH under its
// own name (the development build, linked as "qv", so that the hook
// commands it writes read as qv's), beside stand-in codex, kimi, opencode
// and pi.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::testing {

class HookHome {
 public:
  HookHome();

  // The variables every program here runs with; `more` last, so it wins.
  std::vector<std::string> env(std::vector<std::string> more = {}) const;
  static std::vector<std::string> unset();

  struct Ran {
    int status = -1;
    std::string out, err;
  };

  // `qv` with the arguments, as the user runs it from PATH.
  Ran qv(std::vector<std::string> args, std::vector<std::string> more = {}) const;
  Ran run(std::vector<std::string> argv, std::vector<std::string> more = {},
          std::optional<std::string> input = std::nullopt) const;

  // A file under HOME.
  std::string path(const std::string& rel) const;
  void put(const std::string& rel, const std::string& text, mode_t mode = 0644) const;
  // The file's text, or "<absent>".
  std::string text(const std::string& rel) const;
  mode_t mode(const std::string& path) const;

  base::testing::TempDir user, state, bin;
};

}  // namespace qv::testing
