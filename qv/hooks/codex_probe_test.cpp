#include "qv/hooks/codex_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/codex.h"

namespace qv::hooks {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;

const std::vector<std::string> kSh = {"/bin/sh", "-c"};

TEST(CodexProbe, RunsTheCommandThroughTheShell) {
  struct Case {
    std::string name;
    std::string command;
    bool ok;
    int exit;
    std::string saying;
  } cases[] = {
      {"answers", R"(test "$QV_HOOK_PROBE" = 1 && test "$NO_COLOR" = 1 && echo qv hook ok)", true,
       0, ""},
      {"coloured", R"(printf '\033[32mqv hook ok\033[0m\n')", true, 0, ""},
      {"on standard error too", "echo 'qv hook ok' >&2", true, 0, ""},
      {"answers and fails", "echo qv hook ok; exit 2", false, 2, "qv hook ok"},
      {"moved", "/nowhere/qv hook codex --hv 3", false, 127, "not found"},
      {"silent failure", "exit 5", false, 5, "exit status 5"},
      {"no input is given", "cat; echo qv hook ok", true, 0, ""},
  };
  for (auto& c : cases) {
    CodexProbe p = runProbe(kSh, c.command);
    EXPECT_EQ(p.OK, c.ok) << c.name;
    EXPECT_EQ(p.Exit, c.exit) << c.name;
    EXPECT_THAT(p.Saying, HasSubstr(c.saying)) << c.name;
    if (c.ok) {
      EXPECT_EQ(p.Saying, "") << c.name;
    }
    EXPECT_EQ(p.Command, c.command);
    EXPECT_EQ(p.Shell, kSh);
  }
}

TEST(CodexProbe, AShellThatCannotStart) {
  CodexProbe p = runProbe({"/nonexistent/sh", "-c"}, "echo qv hook ok");
  EXPECT_FALSE(p.OK);
  EXPECT_EQ(p.Exit, -1);
  EXPECT_THAT(p.Saying, HasSubstr("/nonexistent/sh"));
}

TEST(CodexProbe, TheTellingLine) {
  struct Case {
    std::string output;
    std::string line;
  } cases[] = {
      {"", ""},
      {"\n  \n", ""},
      {"first\nsecond\n", "first"},
      // A shell's framed report: the frame is passed over.
      {"Line |\n   2 |  C:\\old\\qv.exe hook codex --hv 3\n     |  ~~~~~~~~~\n     | The term "
       "'C:\\old\\qv.exe' is not recognized as a name\n",
       "The term 'C:\\old\\qv.exe' is not recognized as a name"},
      {"warming up\nsh: 1: /x/qv: not found\n", "sh: 1: /x/qv: not found"},
      {"12 | code\nplain\n", "plain"},
  };
  for (auto& c : cases) EXPECT_EQ(firstSaying(c.output), c.line) << c.output;
}

TEST(CodexProbe, TheShell) {
  struct Case {
    std::optional<std::string> shell;
    std::string want;
  } cases[] = {{"/usr/bin/zsh", "/usr/bin/zsh"},
               {"/bin/bash", "/bin/bash"},
               {"/usr/bin/fish", "/bin/sh"},
               {std::nullopt, "/bin/sh"}};
  for (auto& c : cases) {
    ScopedEnv s("SHELL", c.shell);
    EXPECT_EQ(CodexShell(), (std::vector<std::string>{c.want, "-c"}));
  }
}

TEST(CodexProbe, OnlyWithOurEntry) {
  TempDir home;
  Env env;
  env.Home = home.path();
  env.Qv = "/bin/echo";
  env.StateDir = home / ".quorvel";
  env.CodexInstalled = true;
  EXPECT_FALSE(ProbeCodex(env).second);
  ASSERT_TRUE(base::make_dirs(home / ".codex", 0755));
  ASSERT_TRUE(base::write_file(env.CodexHooksFile(),
                               R"({"hooks":{"Stop":[{"hooks":[{"command":"mine"},)"
                               R"({"command":"/x/qv hook codex --hv 3"}]}]}})",
                               0644));
  EXPECT_EQ(codexCommand(env), "/x/qv hook codex --hv 3");
  ScopedEnv shell("SHELL", "/bin/sh");
  auto [p, ran] = ProbeCodex(env);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(p.OK);
  EXPECT_THAT(p.Saying, HasSubstr("not found"));
}

TEST(CodexProbe, AHangingCommandIsStopped) {
  auto start = std::chrono::steady_clock::now();
  CodexProbe p = runProbe(kSh, "sleep 30 & sleep 30");
  EXPECT_FALSE(p.OK);
  EXPECT_EQ(p.Exit, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace qv::hooks
