#include "qv/cli/share/hook_offer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/sets.h"

namespace qv::cli {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;

std::string slurp(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

TEST(HookOffer, AndList) {
  EXPECT_EQ(andList({}), "");
  EXPECT_EQ(andList({"Claude Code"}), "Claude Code");
  EXPECT_EQ(andList({"Claude Code", "Codex"}), "Claude Code and Codex");
  EXPECT_EQ(andList({"Claude Code", "Codex", "Gemini CLI"}), "Claude Code, Codex and Gemini CLI");
}

TEST(HookOffer, TheAnswers) {
  ScopedEnv colour("NO_COLOR", "1");
  std::vector<hooks::Agent> agents;
  for (auto& a : hooks::Agents())
    if (a.ID == "claude" || a.ID == "codex") agents.push_back(a);
  struct Case {
    std::string input;
    bool yes;
  } cases[] = {{"Y\n", true},     {"yes\n", true}, {"YES\n", true}, {"\n", true},
               {"  y  \n", true}, {"y", true},     {"n\n", false},  {"no\n", false},
               {"sure\n", false}, {"", false}};
  for (auto& c : cases) {
    std::FILE* in = std::tmpfile();
    std::fputs(c.input.c_str(), in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(askHooks(in, out, agents), c.yes) << c.input;
    EXPECT_EQ(slurp(out),
              "\n  Found Claude Code and Codex on this machine.\n"
              "  Let it report to qv, so the phone app can follow what it is doing \u2014\n"
              "  what it is working on, when it asks a question, when it is done.\n"
              "  It changes only that agent's own settings file, and qv hooks uninstall takes it "
              "out.\n\n  Install hooks? (recommended) [Y/n] \n");
    std::fclose(in);
    std::fclose(out);
  }
}

class Notice : public ::testing::Test {
 protected:
  TempDir home_;
  hooks::Env env_;
  ScopedEnv colour_{"NO_COLOR", "1"};
  const int64_t now_ = 1781000000000;
  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = "/opt/qv/bin/qv";
    env_.StateDir = home_ / ".quorvel";
    env_.Now = [this] { return now_; };
  }
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
};

TEST_F(Notice, NothingToSay) {
  EXPECT_EQ(hooksNotice(now_, env_), "");
  ASSERT_TRUE(hooks::InstallClaude(env_).second);
  EXPECT_EQ(hooksNotice(now_, env_), "");
}

TEST_F(Notice, SetsThatFellBehind) {
  put(env_.ClaudeSettings(),
      R"({"hooks":{"Stop":[{"hooks":[{"command":"qv hook claude --hv 2"}]}]}})");
  put(env_.KimiConfig(), "[[hooks]]\nevent = \"Stop\"\ncommand = \"qv hook kimi\"\n");
  EXPECT_EQ(hooksNotice(now_, env_),
            "  Claude Code: agent hooks partly installed \u2014 run qv hooks install\n"
            "  Kimi Code: agent hooks outdated \u2014 run qv hooks install\n\n");
}

TEST_F(Notice, AnUpdateOfTheLastDay) {
  hooks::Prefs p;
  p.LastAuto = hooks::AutoRun{now_ - 23 * 3600 * 1000,
                              {{"claude", "Claude Code", 1, 2, "/s.json", "/s.json.qv-backup-1"},
                               {"codex", "Codex", 1, 3, "/h.json", ""}}};
  ASSERT_TRUE(hooks::writePrefs(p, env_));
  EXPECT_EQ(hooksNotice(now_, env_),
            "  Claude Code: agent hooks updated to v2 (backup /s.json.qv-backup-1; qv hooks auto "
            "off to stop)\n"
            "  Codex: agent hooks updated to v3 (qv hooks auto off to stop)\n\n");
  p.LastAuto->At = now_ + 60000;  // a clock set back still shows it
  ASSERT_TRUE(hooks::writePrefs(p, env_));
  EXPECT_THAT(hooksNotice(now_, env_), HasSubstr("Claude Code: agent hooks updated to v2"));
  p.LastAuto->At = now_ - 25 * 3600 * 1000;
  ASSERT_TRUE(hooks::writePrefs(p, env_));
  EXPECT_EQ(hooksNotice(now_, env_), "");
}

}  // namespace
}  // namespace qv::cli
