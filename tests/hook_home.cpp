#include "tests/hook_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::testing {

HookHome::HookHome() {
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

std::vector<std::string> HookHome::env(std::vector<std::string> more) const {
  std::vector<std::string> e = {"HOME=" + user.path(), "QUORVEL_HOME=" + state.path(),
                                "PATH=" + bin.path() + ":/usr/bin:/bin", "SHELL=/bin/sh",
                                "NO_COLOR=1"};
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

std::vector<std::string> HookHome::unset() {
  return {"CLAUDE_CONFIG_DIR", "CODEX_HOME",    "XDG_CONFIG_HOME", "PI_CODING_AGENT_DIR",
          "KIMI_CODE_HOME",    "QWEN_HOME",     "QUORVEL_SELF",    "TMUX",
          "TMUX_PANE",         "QV_HOOK_PROBE", "QUORVEL_TRACE"};
}

HookHome::Ran HookHome::qv(std::vector<std::string> args, std::vector<std::string> more) const {
  args.insert(args.begin(), bin / "qv");
  return run(args, more);
}

HookHome::Ran HookHome::run(std::vector<std::string> argv, std::vector<std::string> more,
                            std::optional<std::string> input) const {
  auto r = base::run({.argv = argv,
                      .timeout = std::chrono::seconds(60),
                      .input = input,
                      .env_set = env(more),
                      .env_unset = unset()});
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  return {r->exit_code, r->out, r->err};
}

std::string HookHome::path(const std::string& rel) const {
  return user / rel;
}

void HookHome::put(const std::string& rel, const std::string& text, mode_t mode) const {
  ASSERT_TRUE(base::make_dirs(base::dirname(path(rel)), 0755));
  ASSERT_TRUE(base::write_file(path(rel), text, mode));
  ASSERT_EQ(::chmod(path(rel).c_str(), mode), 0);
}

std::string HookHome::text(const std::string& rel) const {
  return base::read_file(path(rel)).value_or("<absent>");
}

mode_t HookHome::mode(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace qv::testing
