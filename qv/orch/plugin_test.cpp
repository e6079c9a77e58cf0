/*
 * Runs the writing, refreshing and removal of the skill files against temporary folders, with a
 * fake claude program in place of the real one. The fixture points the environment at those
 * folders before each test body, so the files written here land under them. FAKE_CLAUDE_PLUGINS
 * and FAKE_CLAUDE_FAIL steer what the fake answers, and the file named by FAKE_CLAUDE_CALLS gets a
 * line per command, which the tests compare whole to prove both the commands and their order.
 */
#include "qv/orch/plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

// Member order matters: the folders come first because the environment settings take their paths,
// and destruction in reverse puts the environment back before the folders go.
class Plugin : public ::testing::Test {
 protected:
  base::testing::TempDir home, user, codex;
  base::testing::ScopedEnv q{"QUORVEL_HOME", home.path()};
  base::testing::ScopedEnv h{"HOME", user.path()};
  base::testing::ScopedEnv c{"CODEX_HOME", codex.path()};
  std::string calls = home / "calls";
  base::testing::ScopedEnv fc{"FAKE_CLAUDE_CALLS", calls};
  ClaudeRunner claude = ClaudeAt(base::testing::source_dir() + "/tests/fakes/claude-plugins");

  std::string read(const std::string& path) { return base::read_file(path).value_or("<none>"); }
  // No file means no command was run, which compares equal to an expected "".
  std::string called() { return base::read_file(calls).value_or(""); }
};

TEST_F(Plugin, TheFilesAsClaudeCodeAndCodexReadThem) {
  auto root = WritePlugin("v1.2.3");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, home / "plugins");
  EXPECT_EQ(read(*root + "/.claude-plugin/marketplace.json"),
            R"({
  "metadata": {
    "description": "Orchestration for qv: coding agents handing work to other coding agents in tmux"
  },
  "name": "quorvel",
  "owner": {
    "name": "OMRAK Inc."
  },
  "plugins": [
    {
      "description": "Delegate work to other coding agents in tmux through qv",
      "name": "quorvel",
      "source": "./quorvel"
    }
  ]
}
)");
  // The version went in as "v1.2.3" and is stored without its "v".
  EXPECT_EQ(read(*root + "/quorvel/.claude-plugin/plugin.json"),
            R"({
  "author": {
    "name": "OMRAK Inc."
  },
  "description": "Delegate work to other coding agents in tmux through qv, and watch it as a graph",
  "name": "quorvel",
  "version": "1.2.3"
}
)");
  EXPECT_EQ(PluginVersion(), "1.2.3");
  std::string orchestrate = read(*root + "/quorvel/skills/orchestrate/SKILL.md");
  EXPECT_TRUE(orchestrate.starts_with("---\nname: orchestrate\ndescription: \"Use when the user"))
      << orchestrate;
  EXPECT_NE(orchestrate.find("\nallowed-tools: \"Bash(qv *)\"\n---\n\n"), std::string::npos);
  EXPECT_NE(orchestrate.find("```bash\nqv skills get orchestrate\n```"), std::string::npos);
  std::string worker = read(*root + "/quorvel/skills/worker/SKILL.md");
  EXPECT_NE(worker.find("\nuser-invocable: false\nallowed-tools"), std::string::npos) << worker;
  EXPECT_NE(worker.find("qv skills get worker"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((*root + "/quorvel/skills/worker/SKILL.md").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto dir = WriteCodexSkills();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, codex / "skills");
  EXPECT_TRUE(CodexSkillsInstalled());
  std::string codexOrch = read(*dir + "/quorvel-orchestrate/SKILL.md");
  EXPECT_TRUE(codexOrch.starts_with("---\nname: quorvel-orchestrate\n"));
  // Searching from 4 skips the opening "---" and its newline, so the first newline found ends the
  // name line. From there on both variants must be identical: only the name differs.
  EXPECT_EQ(codexOrch.substr(codexOrch.find('\n', 4)),
            orchestrate.substr(orchestrate.find('\n', 4)));
  EXPECT_TRUE(read(*dir + "/quorvel-worker/SKILL.md").starts_with("---\nname: quorvel-worker\n"));
  RemoveCodexSkills();
  EXPECT_FALSE(base::exists(*dir + "/quorvel-orchestrate"));
  EXPECT_FALSE(base::exists(*dir + "/quorvel-worker"));
  // The parent folder has to survive, since other skills may lie in it.
  EXPECT_TRUE(base::is_dir(*dir));
}

TEST_F(Plugin, CodexFolderWithoutCodexHome) {
  // Replaces the fixture's value for this test: a variable set to nothing must count as not set.
  base::testing::ScopedEnv empty{"CODEX_HOME", ""};
  EXPECT_EQ(CodexSkillsDir(), user / ".codex/skills");
}

TEST_F(Plugin, RefreshRewritesOnlyWhatWasInstalled) {
  struct Case {
    const char* name;
    const char* written;  // nullptr: never written
    bool codex;           // Codex skills installed before
    const char* listed;   // what "claude plugin list" shows
    const char* running;
    bool rewritten;
    const char* calls;
  };
  // The second case is listed and has Codex skills, yet expects no command at all: "2.0.0" and
  // "v2.0.0" are the same version, and that ends the refresh before claude is asked.
  const Case cases[] = {
      {"never written", nullptr, false, "quorvel@quorvel", "v2.0.0", false, ""},
      {"same version with a v", "2.0.0", true, "quorvel@quorvel", "v2.0.0", false, ""},
      {"newer, listed in Claude", "1.0.0", true, "  quorvel@quorvel (user)", "v2.0.0", true,
       "plugin list\nplugin marketplace update quorvel\n"
       "plugin update quorvel@quorvel --scope user\n"},
      {"newer, not in Claude, no Codex", "1.0.0", false, "other@market", "2.0.0", true,
       "plugin list\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_all(home / "plugins");
    (void)base::remove_all(codex / "skills");
    (void)base::remove_all(calls);
    if (c.written) {
      ASSERT_TRUE(WritePlugin(c.written));
    }
    if (c.codex) {
      ASSERT_TRUE(WriteCodexSkills());
    }
    base::testing::ScopedEnv listed{"FAKE_CLAUDE_PLUGINS", c.listed};
    auto changed = RefreshPlugin(c.running, claude);
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(*changed, c.rewritten);
    // Every rewritten case runs 2.0.0. Otherwise the version stays as written, or empty when
    // nothing was.
    EXPECT_EQ(PluginVersion(), c.rewritten ? "2.0.0" : c.written ? c.written : "");
    // A refresh neither adds Codex skills that were absent nor drops those present.
    EXPECT_EQ(CodexSkillsInstalled(), c.codex);
    EXPECT_EQ(called(), c.calls);
  }
  // Without claude the files are still rewritten.
  ASSERT_TRUE(WritePlugin("1.0.0"));
  // The nullptr becomes an empty std::function, and value_or(false) lets an error fail the check
  // too.
  EXPECT_EQ(RefreshPlugin("3.0.0", nullptr).value_or(false), true);
  EXPECT_EQ(PluginVersion(), "3.0.0");
}

TEST_F(Plugin, AFailingClaudeOnlyLeavesClaudeAlone) {
  // The failure text itself contains the plug-in's name, so a search of the listing finds it
  // although the command failed.
  base::testing::ScopedEnv fail{"FAKE_CLAUDE_FAIL", "quorvel@quorvel: cannot reach the store"};
  auto [out, err] = claude({"plugin", "list"});
  EXPECT_FALSE(err);
  EXPECT_NE(out.find("cannot reach"), std::string::npos);
  ASSERT_TRUE(WritePlugin("1.0.0"));
  // The listing's text is searched even when claude fails.
  auto changed = RefreshPlugin("2.0.0", claude);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  // The first "plugin list" is the direct call above, the second comes from RefreshPlugin. Both
  // updates are still tried, one after the other, though each fails.
  EXPECT_EQ(called(),
            "plugin list\nplugin list\nplugin marketplace update quorvel\n"
            "plugin update quorvel@quorvel --scope user\n");
  // A program that cannot be started is reported through the status, not by an exception.
  auto gone = ClaudeAt(home / "no-such-claude")({"plugin", "list"});
  EXPECT_FALSE(gone.second);
}

TEST_F(Plugin, AnUnwritableHomeIsReported) {
  // A plain file where the folder should be blocks the write even for root, which permission bits
  // would not.
  ASSERT_TRUE(base::write_file(home / "plugins", "a file, not a folder", 0644));
  EXPECT_FALSE(WritePlugin("1.0.0"));
  EXPECT_EQ(PluginVersion(), "");
}

TEST_F(Plugin, GuidesAreCarried) {
  for (const char* name : {"orchestrate", "worker"}) {
    auto g = Guide(name);
    ASSERT_TRUE(g) << name;
    EXPECT_TRUE(g->starts_with("# ")) << name;
    EXPECT_NE(g->find("qv --skill"), std::string::npos) << name;
  }
  EXPECT_NE(Guide("orchestrate")->find("qv project archive"), std::string::npos);
  EXPECT_NE(Guide("worker")->find("QV_TASK_FILE"), std::string::npos);
  // The newline comes back as a backslash and an "n", so the message stays on one line.
  auto bad = Guide("work\ner");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(no guide "work\ner" (orchestrate, worker))");
}

}  // namespace
}  // namespace qv::orch
