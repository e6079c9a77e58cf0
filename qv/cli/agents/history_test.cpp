#include "qv/cli/agents/history.h"

#include <gtest/gtest.h>

#include "base/run.h"
#include "qv/history/history_fixture.h"

namespace qv::cli {
namespace {

using history::testing::AgentData;
using history::testing::claudeUser;
using history::testing::codexMessage;
using history::testing::codexMeta;
using namespace std::chrono_literals;

// `qv history` with the agents' folders of the fixture, run in `cwd`.
struct HistoryVerb {
  AgentData d;
  base::testing::TempDir user, home, work;
  base::RunResult qv(std::vector<std::string> args, const std::string& cwd = "",
                     bool agentVariables = true) {
    std::vector<std::string> argv = {base::testing::program("qv"), "history"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"QUORVEL_HOME=" + home.path(), "HOME=" + user.path(), "TZ=UTC",
                                    "NO_COLOR="};
    if (agentVariables) {
      env.push_back("CLAUDE_CONFIG_DIR=" + d.claude());
      env.push_back("CODEX_HOME=" + d.codex());
    }
    auto r = base::run({.argv = argv,
                        .timeout = 60s,
                        .env_set = env,
                        .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN"},
                        .cwd = cwd});
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::RunResult{};
  }
};

TEST(HistoryVerb, ListsNewestFirstWithResumeCommands) {
  HistoryVerb v;
  const std::string here = v.work.path();
  const std::string other = v.user.path();
  // 2023-11-14 22:13:20 UTC and one minute later.
  AgentData::write(v.d.claudeFile(here, "claude-one"), {claudeUser("claude-one", here, "fix it")},
                   1'700'000'000);
  AgentData::write(v.d.codexFile("x"),
                   {codexMeta("codex-one-1", other), codexMessage("user", "codex work"),
                    codexMessage("assistant", "done")},
                   1'700'000'060);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::string claudeLines =
      "  Nov 14 22:13  claude fix it\n"
      "                       claude --resume claude-one · 1 messages\n";
  const std::string codexLines =
      "  Nov 14 22:14  codex  codex work\n"
      "                       codex resume codex-one-1 · 2 messages\n";
  const Case cases[] = {
      {{}, codexLines + claudeLines},       {{"--agent", "codex"}, codexLines},
      {{"--agent", "claude"}, claudeLines}, {{"--agent", "gemini"}, "  no past sessions\n"},
      {{"--cwd", "."}, claudeLines},        {{"--cwd", other}, codexLines},
  };
  for (const auto& c : cases) {
    auto r = v.qv(c.args, here);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  // A flag without its value is refused, not taken for the list of all.
  auto bare = v.qv({"--cwd"}, here);
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "  --cwd needs a value\n");
}

TEST(HistoryVerb, ThirtyAtMostAndNoPromptAndNoData) {
  HistoryVerb v;
  const std::string here = v.work.path();
  for (int i = 0; i < 35; ++i) {
    std::string id = "many-" + std::to_string(1000 + i);
    AgentData::write(v.d.claudeFile(here, id), {claudeUser(id, here, "p" + std::to_string(i))},
                     1'700'000'000 + i * 60);
  }
  auto r = v.qv({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 60);
  EXPECT_TRUE(r.out.starts_with("  Nov 14 22:47  claude p34\n")) << r.out;
  EXPECT_EQ(r.out.find(" p4\n"), std::string::npos);  // the 31st newest and older are left out

  // No agent data at all, from the user's home folder.
  auto none = v.qv({}, "", false);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "  no past sessions\n");

  // A session without a title.
  std::vector<history::Session> s = {{.agent = "codex", .id = "abcdefgh", .messages = 3}};
  EXPECT_EQ(historyText(s, stdout).substr(14), "  codex  (no prompt)\n" + std::string(23, ' ') +
                                                   "codex resume abcdefgh · 3 messages\n");
}

}  // namespace
}  // namespace qv::cli
