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
  HookHome() {
    using base::testing::program;
    const std::string fakes = base::testing::source_dir() + "/tests/fakes/";
    const std::string built = std::filesystem::path(program("qv-dev")).parent_path().string();
    for (auto [name, target] :
         std::vector<std::pair<std::string, std::string>>{{"qv", program("qv-dev")},
                                                          {"codex", built + "/fakes/codex"},
                                                          {"kimi", built + "/fakes/kimi"},
                                                          {"opencode", fakes + "opencode"},
                                                          {"pi", fakes + "pi"}})
      EXPECT_EQ(::symlink(target.c_str(), (bin / name).c_str()), 0) << name;
  }

  // The variables every program here runs with; `more` last, so it wins.
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> e = {"HOME=" + user.path(), "QUORVEL_HOME=" + state.path(),
                                  "PATH=" + bin.path() + ":/usr/bin:/bin", "SHELL=/bin/sh",
                                  "NO_COLOR=1"};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  static std::vector<std::string> unset() {
    return {"CLAUDE_CONFIG_DIR", "CODEX_HOME",    "XDG_CONFIG_HOME", "PI_CODING_AGENT_DIR",
            "KIMI_CODE_HOME",    "QWEN_HOME",     "QUORVEL_SELF",    "TMUX",
            "TMUX_PANE",         "QV_HOOK_PROBE", "QUORVEL_TRACE"};
  }

  struct Ran {
    int status = -1;
    std::string out, err;
  };

  // `qv` with the arguments, as the user runs it from PATH.
  Ran qv(std::vector<std::string> args, std::vector<std::string> more = {}) const {
    args.insert(args.begin(), bin / "qv");
    return run(args, more);
  }
  Ran run(std::vector<std::string> argv, std::vector<std::string> more = {},
          std::optional<std::string> input = std::nullopt) const {
    auto r = base::run({.argv = argv,
                        .timeout = std::chrono::seconds(60),
                        .input = input,
                        .env_set = env(more),
                        .env_unset = unset()});
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
  }

  // A file under HOME.
  std::string path(const std::string& rel) const { return user / rel; }
  void put(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    ASSERT_TRUE(base::make_dirs(base::dirname(path(rel)), 0755));
    ASSERT_TRUE(base::write_file(path(rel), text, mode));
    ASSERT_EQ(::chmod(path(rel).c_str(), mode), 0);
  }
  // The file's text, or "<absent>".
  std::string text(const std::string& rel) const {
    return base::read_file(path(rel)).value_or("<absent>");
  }
  mode_t mode(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  base::testing::TempDir user, state, bin;
};

}  // namespace qv::testing
