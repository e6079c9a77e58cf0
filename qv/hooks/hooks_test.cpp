/*
 * Checks how qv recognises and builds hook commands, finds agents and its own program, and reports
 * installed sets, preferences and the status line. The Catalogue tests pass literals to the free
 * functions or rebuild HOME, PATH and the configuration variables around them. The Queries tests
 * share an Env that points at a temporary home; they write settings there by hand or through the
 * Install functions and read them back through the queries. Steps within a test build on earlier
 * ones, so their order matters.
 */
#include "qv/hooks/hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/sets.h"
#include "qv/hooks/statusline.h"

namespace qv::hooks {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::ElementsAre;

// A command is ours when its program is exactly qv or qv.exe, alone or at the end of a path,
// followed by "hook", an agent that has hooks and at most one "--hv" number. Without the number
// the version is 0. Leading zeros drop away, so 0012 reads as 12, while the five digits of 12345
// make the whole command foreign. Single spaces part the words, and a trailing argument such as
// "--x" disqualifies the command.
TEST(Catalogue, HookCommandsAreRecognised) {
  struct Case {
    std::string command;
    bool ours;
    int version;
  } cases[] = {
      {"qv hook claude", true, 0},
      {"  /home/u/.local/bin/qv hook kimi  ", true, 0},
      {"C:\\Tools\\qv.exe hook gemini --hv 1", true, 1},
      {"\"C:\\Program Files\\qv.exe\" hook claude --hv 2", true, 2},
      {"'/opt/my dir/qv' hook qwen --hv 1", true, 1},
      {"/usr/bin/qv hook codex --hv 9999", true, 9999},
      {"myqv hook claude", false, 0},
      {"qv hook claude --hv 2 --x", false, 0},
      {"qv hook copilot", false, 0},
      {"qv hook claude --hv 12345", false, 0},
      {"qv statusline", false, 0},
      {"qv hook claude --hv", false, 0},
      {"qv hook claude --hv 0012", true, 12},
      {"xqv' hook claude", false, 0},
      {"'/a b/qv.exe' hook kimi --hv 3", true, 3},
      {"qv.exe\" hook codex", true, 0},
      {"qv hook  claude", false, 0},
      {"QV hook claude", false, 0},
      {"", false, 0},
  };
  for (auto& c : cases) {
    auto m = hookVersion(c.command);
    EXPECT_EQ(m.ours, c.ours) << c.command;
    EXPECT_EQ(m.version, c.version) << c.command;
  }
  // ourVersion takes an object whose "command" is a string. An array under that key, or a bare
  // string with the very same text, is not an entry of ours.
  auto entry = *parseDoc(R"({"type":"command","command":"qv hook claude --hv 2"})");
  EXPECT_EQ(ourVersion(entry).version, 2);
  EXPECT_FALSE(ourVersion(*parseDoc(R"({"command":["qv hook claude"]})")).ours);
  EXPECT_FALSE(ourVersion(Value::String("qv hook claude")).ours);
}

// A path of plain characters stays bare; a space or a shell character puts the whole path in
// single quotes, where ";" and "$(x)" lose their meaning. A single quote inside closes the
// quoting, is escaped and opens it again: it's becomes 'it'\''s'.
TEST(Catalogue, QuotingCommands) {
  EXPECT_EQ(quoteCommand("qv"), "qv");
  EXPECT_EQ(quoteCommand("/home/u/.local/bin/qv"), "/home/u/.local/bin/qv");
  EXPECT_EQ(quoteCommand("/opt/my dir/qv"), "'/opt/my dir/qv'");
  EXPECT_EQ(quoteCommand("/opt/it's/qv"), "'/opt/it'\\''s/qv'");
  EXPECT_EQ(quoteCommand("/opt/a;rm -rf ~/qv"), "'/opt/a;rm -rf ~/qv'");
  EXPECT_EQ(quoteCommand("/opt/$(x)/qv"), "'/opt/$(x)/qv'");
  Env env;
  env.Qv = "/opt/my dir/qv";
  EXPECT_EQ(claudeCommand(env), "'/opt/my dir/qv' hook claude --hv 2");
  EXPECT_EQ(geminiCommand(env), "'/opt/my dir/qv' hook gemini --hv 1");
  EXPECT_EQ(qwenCommand(env), "'/opt/my dir/qv' hook qwen --hv 1");
  // What is written must be recognised again, or an installed hook could not be found for an
  // update or a removal.
  EXPECT_EQ(hookVersion(claudeCommand(env)).version, 2);
}

// "~" expands only when alone or before a slash, and the path is then cleaned: in "~/q//x/../y"
// the double slash and the "x/.." step vanish. Relative and empty values give an empty string,
// which leaves the agent's default folder in force.
TEST(Catalogue, HomeVarAndEnvPaths) {
  EXPECT_EQ(homeVar("~", "/home/u"), "/home/u");
  EXPECT_EQ(homeVar("~/q//x/../y", "/home/u"), "/home/u/q/y");
  EXPECT_EQ(homeVar("qwen", "/home/u"), "");
  EXPECT_EQ(homeVar("", "/home/u"), "");
  EXPECT_EQ(homeVar("~\\x", "/home/u"), "");
  EXPECT_EQ(homeVar("/abs/./p/", "/home/u"), "/abs/p");

  Env env;
  env.Home = "/home/u";
  EXPECT_EQ(env.ClaudeSettings(), "/home/u/.claude/settings.json");
  EXPECT_EQ(env.GeminiSettings(), "/home/u/.gemini/settings.json");
  EXPECT_EQ(env.QwenSettings(), "/home/u/.qwen/settings.json");
  EXPECT_EQ(env.prefsPath(), "/home/u/.quorvel/hooks.json");
  env.ClaudeDir = "/work/claude/";
  env.StateDir = "/state";
  EXPECT_EQ(env.ClaudeSettings(), "/work/claude/settings.json");
  EXPECT_EQ(env.prefsPath(), "/state/hooks.json");
}

TEST(Catalogue, DefaultEnvReadsTheEnvironment) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  ScopedEnv c("CLAUDE_CONFIG_DIR", "/cfg/claude");
  // A relative value is ignored as if unset, so OpencodeDir stays empty below; the same holds for
  // KIMI_CODE_HOME.
  ScopedEnv x("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv q("QWEN_HOME", "~/qw");
  ScopedEnv k("KIMI_CODE_HOME", "kimi");
  ScopedEnv p("PATH", home.path());
  ScopedEnv qh("QUORVEL_HOME", home / "state");
  Env env = DefaultEnv();
  EXPECT_EQ(env.Home, home.path());
  EXPECT_EQ(env.ClaudeDir, "/cfg/claude");
  EXPECT_EQ(env.OpencodeDir, "");
  EXPECT_EQ(env.QwenDir, home / "qw");
  EXPECT_EQ(env.KimiDir, "");
  EXPECT_EQ(env.StateDir, home / "state");
  // PATH holds just the empty home, so there is no codex program to find; making the .codex folder
  // alone is enough to flip the flag.
  EXPECT_FALSE(env.CodexInstalled);
  ASSERT_TRUE(base::make_dirs(home / ".codex", 0755));
  EXPECT_TRUE(DefaultEnv().CodexInstalled);
}

TEST(Catalogue, TheAgentTable) {
  auto agents = Agents();
  std::vector<std::string> ids, hookable;
  for (auto& a : agents) {
    ids.push_back(a.ID);
    if (a.Hookable()) hookable.push_back(a.ID);
    // An agent has either both Install and Info, or neither of them and a reason in Why.
    EXPECT_EQ(a.Hookable(), static_cast<bool>(a.Info));
    EXPECT_EQ(a.Hookable(), a.Why.empty()) << a.ID;
  }
  EXPECT_THAT(ids, ElementsAre("claude", "codex", "gemini", "opencode", "pi", "kimi", "qwen",
                               "copilot", "aider", "goose"));
  EXPECT_THAT(hookable, ElementsAre("claude", "codex", "gemini", "opencode", "pi", "kimi", "qwen"));
  EXPECT_EQ(agents[7].Name, "GitHub Copilot CLI");
  EXPECT_EQ(agents[8].Why, "it has no event hooks");
}

// Either sign is enough: gemini has an executable on PATH, opencode has a data folder. Near misses
// do not count: qwen lacks the execute bit, and .claude is a file where a folder is expected.
TEST(Catalogue, FoundByProgramOrFolder) {
  TempDir home;
  ASSERT_TRUE(base::make_dirs(home / "bin", 0755));
  ASSERT_TRUE(base::write_file(home / "bin/gemini", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(base::write_file(home / "bin/qwen", "not executable", 0644));
  ASSERT_TRUE(base::make_dirs(home / ".local/share/opencode", 0755));
  ASSERT_TRUE(base::write_file(home / ".claude", "a file, not a folder", 0644));
  // A relative PATH entry is never searched.
  ScopedEnv path("PATH", "bin:" + home / "bin");
  Env env;
  env.Home = home.path();
  std::map<std::string, bool> found;
  for (auto& a : Agents()) found[a.ID] = a.Found(env);
  EXPECT_TRUE(found["gemini"]);
  EXPECT_TRUE(found["opencode"]);
  EXPECT_FALSE(found["qwen"]);
  EXPECT_FALSE(found["claude"]);
  EXPECT_FALSE(found["copilot"]);
  // From inside the home, the relative entry "bin" would really lead to bin/gemini, so an empty
  // answer proves that the entry is skipped. The working directory belongs to the whole process
  // and is put back for later tests.
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(home.path().c_str()), 0);
  ScopedEnv rel("PATH", "bin");
  EXPECT_EQ(lookPath("gemini"), "");
  ASSERT_EQ(::chdir(cwd), 0);
}

// Candidates are added from the weakest to the strongest, so each new answer shows what outranks
// the one before it.
TEST(Catalogue, QvCommandPrefersTheProgramOnThePath) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  ScopedEnv self("QUORVEL_SELF", std::nullopt);
  ScopedEnv path("PATH", home / "bin");
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  std::string exe(buf, static_cast<size_t>(n));
  EXPECT_EQ(QvCommand(), exe);  // nothing else: the running program

  ASSERT_TRUE(base::make_dirs(home / ".local/bin", 0755));
  ASSERT_TRUE(base::write_file(home / ".local/bin/qv", "#!/bin/sh\n", 0755));
  EXPECT_EQ(QvCommand(), home / ".local/bin/qv");
  {
    // QUORVEL_SELF outranks ~/.local/bin/qv, but only inside this block; the checks after it run
    // without the variable.
    ScopedEnv released("QUORVEL_SELF", exe);
    EXPECT_EQ(QvCommand(), exe);
  }
  ASSERT_TRUE(base::make_dirs(home / "bin", 0755));
  ASSERT_EQ(::symlink(exe.c_str(), (home / "bin/qv").c_str()), 0);
  // The link's own path is returned, not the program it points to.
  EXPECT_EQ(QvCommand(), home / "bin/qv");

  // The share's own link (<home>/path/qv), first on the PATH of what it
  // starts, follows whichever share runs: a hook never names it.
  TempDir data;
  ScopedEnv at("QUORVEL_HOME", data.path());
  ASSERT_TRUE(base::make_dirs(data / "path", 0700));
  ASSERT_EQ(::symlink(exe.c_str(), (data / "path/qv").c_str()), 0);
  // The share's link comes first here, so a plain search of PATH would return it; the expected
  // answer is the second entry.
  ScopedEnv both("PATH", data / "path" + ":" + home / "bin");
  EXPECT_EQ(QvCommand(), home / "bin/qv");
}

// Qv is only text that goes into commands, so /q/qv need not exist. The fixed clock makes written
// times predictable: 1781000000000 ms is 2026-06-09T10:13:20Z.
class Queries : public ::testing::Test {
 protected:
  TempDir home_;
  Env env_;
  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = "/q/qv";
    env_.StateDir = home_ / "state";
    env_.Now = [] { return int64_t{1781000000000}; };
  }
};

TEST_F(Queries, StatesSetsIncompleteAndHookable) {
  // With no programs to find, agents count as present by their folders alone.
  ScopedEnv path("PATH", "/nonexistent");
  ASSERT_TRUE(base::make_dirs(home_ / ".gemini", 0755));
  ASSERT_TRUE(base::make_dirs(home_ / ".qwen", 0755));
  ASSERT_TRUE(InstallQwen(env_).second);
  // Claude (not on this machine) with an older set.
  ASSERT_TRUE(base::make_dirs(env_.claudeDir(), 0755));
  ASSERT_TRUE(base::write_file(
      env_.ClaudeSettings(),
      R"({"hooks":{"Stop":[{"hooks":[{"command":"qv hook claude --hv 1"}]}]}})", 0644));
  ::rename(env_.claudeDir().c_str(), (home_ / "claude-elsewhere").c_str());
  env_.ClaudeDir = home_ / "claude-elsewhere";

  // States folds "outdated" into "partial" and lists only agents that can have hooks. Sets, below,
  // keeps the finer word for the same Claude file.
  auto states = States(env_);
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"claude", "partial"},
                                                        {"codex", "none"},
                                                        {"gemini", "none"},
                                                        {"opencode", "none"},
                                                        {"pi", "none"},
                                                        {"kimi", "none"},
                                                        {"qwen", "installed"}}));
  // The Claude set lacks events and also carries version 1 where 2 is current; the old version
  // decides the word.
  auto sets = Sets(env_);
  EXPECT_EQ(sets["claude"].state, "outdated");
  EXPECT_TRUE(SetInfoJSON(sets["gemini"])
                  .starts_with(R"({"state":"none","required":1,"missing":["SessionStart",)"));
  std::vector<std::string> inc, hk;
  for (auto& a : Incomplete(env_)) inc.push_back(a.ID);
  for (auto& a : Hookable(env_)) hk.push_back(a.ID);
  // Incomplete names sets that were begun but are not current, even for an agent that is not
  // found. Hookable names agents that are found and have no set. Qwen, fully installed, is in
  // neither list.
  EXPECT_THAT(inc, ElementsAre("claude"));
  EXPECT_THAT(hk, ElementsAre("gemini"));
  EXPECT_EQ(Agents()[0].Status(env_), State::Outdated);

  // Settings that do not parse read as no set, not as an error.
  ASSERT_TRUE(base::write_file(env_.ClaudeSettings(), "{broken", 0644));
  EXPECT_EQ(Agents()[0].Status(env_), State::None);
  EXPECT_EQ(States(env_)["claude"], "none");
}

TEST_F(Queries, Preferences) {
  EXPECT_FALSE(Consented(env_));
  EXPECT_FALSE(AutoOn(env_));
  ASSERT_TRUE(SetAuto(false, env_));
  EXPECT_EQ(*base::read_file(env_.prefsPath()), "{\n  \"auto\": false\n}\n");
  // Recording consent keeps the "auto" value already stored, and the keys come out in a fixed
  // order, whichever was set first.
  ASSERT_TRUE(RecordConsent(env_));
  EXPECT_EQ(*base::read_file(env_.prefsPath()),
            "{\n  \"consent\": true,\n  \"consentAt\": \"2026-06-09T10:13:20Z\",\n  \"auto\": "
            "false\n}\n");
  // A later clock shows that a second consent keeps the time of the first.
  env_.Now = [] { return int64_t{1790000000000}; };
  ASSERT_TRUE(RecordConsent(env_));
  EXPECT_EQ(ReadPrefs(env_).ConsentAt, "2026-06-09T10:13:20Z");
  EXPECT_TRUE(Consented(env_));
  EXPECT_FALSE(AutoOn(env_));
  ASSERT_TRUE(SetAuto(true, env_));
  EXPECT_TRUE(AutoOn(env_));

  // A preferences file that does not parse reads as no consent given.
  ASSERT_TRUE(base::write_file(env_.prefsPath(), "not json", 0644));
  EXPECT_FALSE(ReadPrefs(env_).Consent);
  ASSERT_TRUE(InstallGemini(env_).second);
  EXPECT_TRUE(Consented(env_));  // installed hooks count as consent
}

// The status line is ours when the value is an object whose command is the qv program followed by
// "statusline" and nothing more. An added argument, another program or a bare string makes it the
// user's own.
TEST_F(Queries, StatusLineIsOursOnlyWithOurCommand) {
  EXPECT_FALSE(StatuslineOn(env_));
  ASSERT_TRUE(base::make_dirs(env_.claudeDir(), 0755));
  struct Case {
    std::string value;
    bool on;
  } cases[] = {
      {R"({"type":"command","command":"/opt/qv statusline"})", true},
      {R"({"type":"command","command":"\"C:\\qv.exe\" statusline"})", true},
      {R"({"type":"command","command":"qv statusline --x"})", false},
      {R"({"type":"command","command":"ccstatus"})", false},
      {R"("qv statusline")", false},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(base::write_file(env_.ClaudeSettings(), R"({"statusLine":)" + c.value + "}", 0644));
    EXPECT_EQ(StatuslineOn(env_), c.on) << c.value;
  }
}

}  // namespace
}  // namespace qv::hooks
