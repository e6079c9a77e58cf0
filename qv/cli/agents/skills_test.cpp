// `qv skills`, `qv --skill` and `qv plugin`, run as the real qv program in a
// home of their own, with and without a stand-in `claude` on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/orch/plugin.h"

namespace {

using base::testing::TempDir;
using namespace std::chrono_literals;

// A status of -1 marks a run that gave no result, so it cannot be taken for an exit status the
// cases expect.
struct Ran {
  int status = -1;
  std::string out, err;
};

class SkillsVerbs : public ::testing::Test {
 protected:
  TempDir home, user, bin, claudeState;
  std::string calls = claudeState / "calls";

  // Runs qv with PATH holding only the system's folders (no claude there),
  // and the stand-in first when `withClaude`.
  Ran qv(std::vector<std::string> args, bool withClaude = false,
         std::vector<std::string> env = {}) {
    args.insert(args.begin(), base::testing::program("qv-dev"));
    base::RunOptions o;
    o.argv = args;
    o.timeout = 60s;
    o.env_set = {"QUORVEL_HOME=" + home.path(), "HOME=" + user.path(),
                 "PATH=" + (withClaude ? bin.path() + ":" : "") + "/usr/bin:/bin",
                 "FAKE_CLAUDE_CALLS=" + calls, "FAKE_CLAUDE_STATE=" + claudeState.path()};
    o.env_set.insert(o.env_set.end(), env.begin(), env.end());
    // Clears what the shell running the tests may have set. A QV_RUN left over from there, for
    // instance, would switch the default guide to the worker's.
    o.env_unset = {"TMUX",       "TMUX_PANE",           "QV_RUN",
                   "CODEX_HOME", "FAKE_CLAUDE_PLUGINS", "FAKE_CLAUDE_FAIL"};
    // A variable that a case sets itself must not be on the unset list too: "QV_RUN=r-0123abcd" is
    // cut at the '=' and takes QV_RUN off it. "QV_RUN=" does the same, so that case really runs
    // with an empty value.
    for (const auto& e : env) std::erase(o.env_unset, e.substr(0, e.find('=')));
    auto r = base::run(o);
    EXPECT_TRUE(r) << r.error().text();
    // A run that could not be carried out has already been recorded as a failure; the empty result
    // lets the caller go on to its own checks.
    return r ? Ran{r->exit_code, r->out, r->err} : Ran{};
  }

  // The link is made for every test, but qv() puts this folder on PATH only when withClaude is
  // set.
  void SetUp() override {
    ASSERT_EQ(::symlink((base::testing::source_dir() + "/tests/fakes/claude-plugins").c_str(),
                        (bin / "claude").c_str()),
              0);
  }

  std::string root() { return home / "plugins"; }
  // This is the place under HOME, which holds because qv() unsets CODEX_HOME.
  std::string codex() { return user / ".codex/skills"; }
  // Reading also empties the log, so each call returns what was run since the one before. No log
  // at all gives an empty string.
  std::string takeCalls() {
    std::string c = base::read_file(calls).value_or("");
    (void)base::remove_all(calls);
    return c;
  }
};

// The bare verb and --skill choose by QV_RUN, where an empty value counts as unset; a guide asked
// for by name ignores it. A wrong form prints the usage on standard output, while an unknown guide
// is an error on standard error.
TEST_F(SkillsVerbs, GuidesByRoleAndByName) {
  // Read in the test's own process and compared with what the child prints, so the text may change
  // without touching the cases.
  const std::string orchestrate = *qv::orch::Guide("orchestrate");
  const std::string worker = *qv::orch::Guide("worker");
  ASSERT_TRUE(orchestrate.starts_with("# ") && worker.starts_with("# "));
  const std::string usage = "  qv skills get orchestrate | worker | all\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out, err;
  } cases[] = {
      {{"skills"}, {}, 0, orchestrate, ""},
      {{"skills"}, {"QV_RUN=r-0123abcd"}, 0, worker, ""},
      {{"skills"}, {"QV_RUN="}, 0, orchestrate, ""},
      {{"--skill"}, {}, 0, orchestrate, ""},
      {{"--skill"}, {"QV_RUN=r-0123abcd"}, 0, worker, ""},
      {{"skills", "get", "orchestrate"}, {"QV_RUN=r-0123abcd"}, 0, orchestrate, ""},
      {{"skills", "get", "worker"}, {}, 0, worker, ""},
      {{"skills", "get", "all"}, {}, 0, orchestrate + "\n" + worker, ""},
      {{"skills", "get"}, {}, 1, usage, ""},
      {{"skills", "list"}, {}, 1, usage, ""},
      {{"skills", "get", "coder"}, {}, 1, "", "  no guide \"coder\" (orchestrate, worker)\n"},
  };
  for (const auto& c : cases) {
    auto r = qv(c.args, false, c.env);
    std::string label = ::testing::PrintToString(c.args) + ::testing::PrintToString(c.env);
    EXPECT_EQ(r.status, c.status) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// Neither verb answers in JSON: --json is refused like any flag, wherever
// it stands; every other word is the verb's, a negative number too.
TEST_F(SkillsVerbs, FlagsRefusedAndWordsKept) {
  const std::string refused = " is not a flag of this command (it takes none)\n";
  const std::string skillsUsage = "  qv skills get orchestrate | worker | all\n";
  const std::string pluginUsage = "  qv plugin install | status | uninstall\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--json", "skills"}, 1, "", "  --json" + refused},
      {{"skills", "--json"}, 1, "", "  --json" + refused},
      {{"skills", "get", "--json", "worker"}, 1, "", "  --json" + refused},
      {{"skills", "get", "worker", "--json"}, 1, "", "  --json" + refused},
      {{"skills", "get", "worker", "--bogus"}, 1, "", "  --bogus" + refused},
      {{"skills", "get", "-1"}, 1, "", "  no guide \"-1\" (orchestrate, worker)\n"},
      {{"skills", "-1"}, 1, skillsUsage, ""},
      {{"--json", "plugin", "status"}, 1, "", "  --json" + refused},
      {{"plugin", "--json", "status"}, 1, "", "  --json" + refused},
      {{"plugin", "status", "--json"}, 1, "", "  --json" + refused},
      {{"plugin", "--bogus"}, 1, "", "  --bogus" + refused},
      {{"plugin", "-1"}, 1, pluginUsage, ""},
      {{"plugin", "status", "-1"}, 0, "  plugin files: false\n  Codex skills: false\n", ""},
  };
  // The runs share one home, but none of them writes to it, so the order of the cases does not
  // matter.
  for (const auto& c : cases) {
    auto r = qv(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
  EXPECT_EQ(takeCalls(), "") << "no claude ran";
}

// The steps share one home and must run in this order: each status line shows what the step before
// it left. Without claude the install still writes its files and answers 0, adding how to load
// them by hand.
TEST_F(SkillsVerbs, PluginWithoutClaude) {
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  } steps[] = {
      {{"plugin"}, 0, "  qv plugin install | status | uninstall\n"},
      {{"plugin", "remove"}, 1, "  qv plugin install | status | uninstall\n"},
      {{"plugin", "status"}, 0, "  plugin files: false\n  Codex skills: false\n"},
      {{"plugin", "install"},
       0,
       "  plugin files: " + root() + "\n  Codex skills: " + codex() +
           "\n  claude is not on PATH: start Claude Code with --plugin-dir " + root() +
           "/quorvel, or run qv plugin install again later\n"},
      {{"plugin", "status"}, 0, "  plugin files: true\n  Codex skills: true\n"},
      {{"plugin", "uninstall"}, 0, "  removed\n"},
      {{"plugin", "status"}, 0, "  plugin files: false\n  Codex skills: false\n"},
      {{"plugin", "uninstall"}, 0, "  removed\n"},  // again: nothing left to remove
  };
  for (const auto& s : steps) {
    auto r = qv(s.args);
    EXPECT_EQ(r.status, s.status) << ::testing::PrintToString(s.args) << r.err;
    EXPECT_EQ(r.out, s.out) << ::testing::PrintToString(s.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(s.args);
    // Looked at straight after the install, because a later step removes both trees.
    if (s.args == std::vector<std::string>{"plugin", "install"}) {
      EXPECT_TRUE(base::exists(root() + "/quorvel/skills/orchestrate/SKILL.md"));
      EXPECT_TRUE(base::exists(codex() + "/quorvel-worker/SKILL.md"));
    }
  }
  EXPECT_FALSE(base::exists(root()));
  EXPECT_EQ(takeCalls(), "") << "no claude ran";
}

TEST_F(SkillsVerbs, PluginWithClaude) {
  const std::string installed =
      "  plugin files: " + root() + "\n  Codex skills: " + codex() +
      "\n  installed in Claude Code (new sessions get /quorvel:orchestrate)\n";
  // The first three calls are the install's own. The last three come from the update that follows
  // it, which lists the plug-ins and then refreshes the marketplace and the plug-in.
  const std::string registering = "plugin marketplace add " + root() +
                                  "\nplugin marketplace update quorvel\n"
                                  "plugin install quorvel@quorvel --scope user\n"
                                  "plugin list\n"
                                  "plugin marketplace update quorvel\n"
                                  "plugin update quorvel@quorvel --scope user\n";
  // Here the claude commands are checked as well as the output; the log is emptied after each
  // step, so a step answers for its own calls alone.
  struct Step {
    std::vector<std::string> args;
    std::string out, calls;
  } steps[] = {
      {{"plugin", "install"}, installed, registering},
      {{"plugin", "status"},
       "  plugin files: true\n  Codex skills: true\n  Claude Code: true\n",
       "plugin list\n"},
      // The marketplace and the plug-in are already there: that is done, and
      // nothing more is said.
      {{"plugin", "install"}, installed, registering},
      {{"plugin", "uninstall"},
       "  removed\n",
       "plugin uninstall quorvel@quorvel\nplugin marketplace remove quorvel\n"},
      {{"plugin", "status"},
       "  plugin files: false\n  Codex skills: false\n  Claude Code: false\n",
       "plugin list\n"},
  };
  for (const auto& s : steps) {
    auto r = qv(s.args, true);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(s.args) << r.err;
    EXPECT_EQ(r.out, s.out) << ::testing::PrintToString(s.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(s.args);
    EXPECT_EQ(takeCalls(), s.calls) << ::testing::PrintToString(s.args);
  }
  EXPECT_FALSE(base::exists(claudeState / "plugin"));
  EXPECT_FALSE(base::exists(claudeState / "marketplace"));
}

// Two ways to fail, told apart by how far the install got, which the call log shows.
TEST_F(SkillsVerbs, PluginInstallFailures) {
  // claude refuses everything: the marketplace's refusal is told and the
  // install goes on; the install's ends it.
  auto r = qv({"plugin", "install"}, true, {"FAKE_CLAUDE_FAIL=network down\x1b[2J"});
  EXPECT_EQ(r.status, 1);
  // Both lines appear although the install fails, since the files are written before claude is
  // first called.
  EXPECT_EQ(r.out, "  plugin files: " + root() + "\n  Codex skills: " + codex() + "\n");
  EXPECT_EQ(r.err, "  marketplace: network down[2J\n  install: network down[2J\n");
  // The log ends at the refused install: the update that would begin with "plugin list" is never
  // reached.
  EXPECT_EQ(takeCalls(), "plugin marketplace add " + root() +
                             "\nplugin marketplace update quorvel\n"
                             "plugin install quorvel@quorvel --scope user\n");

  // Plug-in files that cannot be written end it before claude runs.
  ASSERT_TRUE(base::remove_all(root()));
  // An ordinary file now stands where the plug-in folder belongs, so the folder cannot be made.
  ASSERT_TRUE(base::write_file(root(), "", 0644));
  r = qv({"plugin", "install"}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The reason's wording is left open; only the indent and the presence of some text are checked.
  EXPECT_TRUE(r.err.starts_with("  ") && r.err.size() > 3) << r.err;
  EXPECT_EQ(takeCalls(), "");
}

}  // namespace
