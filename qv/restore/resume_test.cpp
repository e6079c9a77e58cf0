// Resume lines: the options carried over and dropped, the decision per pane,
// the counts, and the search for conversation records.
#include "qv/restore/resume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::restore {
namespace {

using Words = std::vector<std::string>;

// Each row feeds one starting line to resumeOptions and names the exact result. Two empty lists in
// a row mean the words must go without a report, which differs from a drop the user is told of:
// `-r abc123` vanishes quietly, while `--frobnicate` has to turn up in the dropped names.
TEST(ResumeOptions, EdgeCases) {
  base::testing::TempDir d;
  // The folders must exist before the table is used, because the path rows expect only paths that
  // name something to be carried. The space in "two words" makes that path fall apart into two
  // words of the line, so its row passes only when they are joined again.
  ASSERT_TRUE(base::make_dirs(d / "two words", 0700));
  ASSERT_TRUE(base::make_dirs(d / "plain", 0700));
  std::string spaced = d / "two words";
  std::string plain = d / "plain";
  struct Case {
    const char* name;
    std::string kind, line;
    // `carried` is compared in order and holds values already quoted for the shell; `dropped`
    // holds bare option names, so `--verbose=yes` is reported as `--verbose`.
    Words carried, dropped;
  };
  // The two `--allowedTools` rows belong together. In `Bash(git log) Read` the space leaves the
  // words `Bash(git` and `log)`, neither with matching parentheses, and the whole option goes,
  // `Read` included. `Bash(git:*)` stays one word, so it and `Read` are carried.
  const Case cases[] = {
      {"model and a switch; prompt words left behind",
       "claude",
       "claude --model opus --verbose fix the bug",
       {"--model", "'opus'", "--verbose"},
       {}},
      {"-r takes its id with it", "claude", "claude -r abc123 --verbose", {"--verbose"}, {}},
      {"--resume before an option goes alone; the option is still read",
       "claude",
       "claude --resume --model opus",
       {"--model", "'opus'"},
       {}},
      {"--session-id takes the next word whatever it is",
       "claude",
       "claude --session-id --model opus",
       {},
       {}},
      {"an option in neither table is reported, its words lost",
       "claude",
       "claude --frobnicate a b --verbose",
       {"--verbose"},
       {"--frobnicate"}},
      {"a switch with an attached value is carried and reported",
       "claude",
       "claude --verbose=yes",
       {"--verbose"},
       {"--verbose"}},
      {"tools with a spaced pattern are dropped whole",
       "claude",
       "claude --allowedTools Bash(git log) Read",
       {},
       {"--allowedTools"}},
      {"plain tool names are carried, each quoted",
       "claude",
       "claude --allowedTools Bash(git:*) Read",
       {"--allowedTools", "'Bash(git:*)'", "'Read'"},
       {}},
      {"--add-dir keeps every existing folder, spaces rebuilt",
       "claude",
       "claude --add-dir " + spaced + " " + plain,
       {"--add-dir", shq(spaced), shq(plain)},
       {}},
      {"--plugin-dir keeps only the first path",
       "claude",
       "claude --plugin-dir " + plain + " " + spaced,
       {"--plugin-dir", shq(plain)},
       {}},
      {"a path that names nothing drops the option",
       "claude",
       "claude --add-dir /no/such/folder",
       {},
       {"--add-dir"}},
      {"--mcp-config with a JSON object",
       "claude",
       R"(claude --mcp-config {"a":1})",
       {"--mcp-config", R"('{"a":1}')"},
       {}},
      {"a value of one option, the rest lost quietly",
       "claude",
       "claude --model a b",
       {"--model", "'a'"},
       {}},
      {"a value-taking option without a value is reported",
       "claude",
       "claude --model",
       {},
       {"--model"}},
      {"-p and --print leave", "claude", "claude -p --print --fork-session -c", {}, {}},
      {"codex resume with --last, a model and a quoted setting",
       "codex",
       R"(codex resume --last -m gpt-5 -c model_reasoning="high")",
       {"--model", "'gpt-5'"},
       {"-c"}},
      {"codex -c without = is reported", "codex", "codex -c plain", {}, {"-c"}},
      {"the same setting twice is carried once, under --config",
       "codex",
       "codex -c a=1 --config a=1",
       {"--config", "'a=1'"},
       {}},
      {"an attached value", "codex", "codex --model=o3 --oss", {"--model", "'o3'", "--oss"}, {}},
      {"codex through its node script",
       "codex",
       "node /usr/lib/node_modules/@openai/codex/bin/codex.js --search",
       {"--search"},
       {}},
      {"claude named with .EXE", "claude", "C:/tools/CLAUDE.EXE --ide", {"--ide"}, {}},
      {"claude through its cli script",
       "claude",
       "node /x/@anthropic-ai/claude-code/cli.js --bare",
       {"--bare"},
       {}},
      {"a quote in a value survives",
       "claude",
       "claude --agent it's",
       {"--agent", "'it'\\''s'"},
       {}},
      {"no agent program in the line", "claude", "vim file", {}, {}},
      {"other kinds have no tables", "gemini", "gemini --model x", {}, {}},
  };
  for (const auto& c : cases) {
    // Both halves of the pair have the same type, so swapping them would still compile: carried
    // comes first, dropped second.
    auto [carried, dropped] = resumeOptions(c.kind, c.line);
    EXPECT_EQ(carried, c.carried) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
  }
}

// The resume line is tested alone first, then with the carried options behind it.
TEST(ResumeLine, KindsAndIds) {
  EXPECT_EQ(ResumeLine("claude", "abc"), "claude --resume abc");
  EXPECT_EQ(ResumeLine("claude", ""), "claude --continue");
  EXPECT_EQ(ResumeLine("codex", "r-1"), "codex resume r-1");
  EXPECT_EQ(ResumeLine("codex", ""), "codex resume --last");
  EXPECT_EQ(ResumeLine("gemini", "x"), "");
  // An id that is not a conversation id never reaches a line.
  EXPECT_EQ(ResumeLine("claude", "x; rm -rf ~"), "claude --continue");
  // All 129 characters are allowed ones, so only the length, one over the limit of 128, can cause
  // the fallback to `--continue`.
  EXPECT_EQ(ResumeLine("claude", std::string(129, 'a')), "claude --continue");
  // The resume command comes first and the carried options follow. `--huh` is missing from the
  // line but handed back, so that a caller can report it.
  auto [line, dropped] = resumeWith(Agent{"claude", "abc"}, "claude --model opus --huh");
  EXPECT_EQ(line, "claude --resume abc --model 'opus'");
  EXPECT_EQ(dropped, Words{"--huh"});
  // Without an agent there is no kind to resume, so the line is empty even though the arguments
  // name claude.
  EXPECT_EQ(resumeWith(std::nullopt, "claude").first, "");
  EXPECT_EQ(resumeWith(Agent{"codex", ""}, "").first, "codex resume --last");
  // Nothing can be escaped inside single quotes in a POSIX shell, so the quoting is closed, an
  // escaped quote added and the quoting opened again: 'a' then \' then 'b'.
  EXPECT_EQ(shq("a'b"), "'a'\\''b'");
  // Empty text still yields a pair of quotes; without them the shell would see no word at all.
  EXPECT_EQ(shq(""), "''");
}

// In these rows a line is run only with a usable id, resuming switched on and a record found.
// Taking one of these away turns "run" into "type" with a note that says which one was lacking.
TEST(Decide, Outcomes) {
  // These stand in for the real record search, so the outcomes do not depend on which
  // conversations the test machine holds.
  auto yes = [](const Agent&) { return true; };
  auto no = [](const Agent&) { return false; };
  struct Case {
    const char* name;
    Pane pane;
    bool resume;
    RecordTest test;
    // Compared as a whole, in the order Outcome, Line, Note, NoRecord, Dropped. A row that wants
    // `{}` expects every field at its default, so a pane at a shell prompt yields no outcome,
    // whereas `sleep` yields "command".
    Decision want;
  };
  const Case cases[] = {
      {"a recorded conversation runs",
       Pane{.command = "claude", .args = "claude --verbose", .agent = Agent{"claude", "c1"}},
       true,
       yes,
       {"run", "claude --resume c1 --verbose", "", false, {}}},
      {"no conversation id: typed",
       Pane{.command = "claude", .agent = Agent{"claude", ""}},
       true,
       yes,
       {"type", "claude --continue", "no conversation id in the snapshot", false, {}}},
      {"resuming off: typed",
       Pane{.command = "codex", .agent = Agent{"codex", "x1"}},
       false,
       yes,
       {"type", "codex resume x1", "resuming agents is off", false, {}}},
      {"no record: typed, and said so",
       Pane{.command = "claude", .agent = Agent{"claude", "c2"}},
       true,
       no,
       {"type", "claude --resume c2", "no record of conversation c2 on this machine", true, {}}},
      {"a bad id is never typed",
       Pane{.command = "claude", .agent = Agent{"claude", "a b"}},
       true,
       yes,
       {"type",
        "claude --continue",
        "the snapshot's conversation id is not one qv can use",
        false,
        {}}},
      {"dropped options are reported",
       Pane{.command = "claude", .args = "claude --odd", .agent = Agent{"claude", "c3"}},
       true,
       yes,
       {"run", "claude --resume c3", "", false, {"--odd"}}},
      {"gemini has no line",
       Pane{.command = "gemini", .agent = Agent{"gemini", "g"}},
       true,
       yes,
       {}},
      {"another program is named",
       Pane{.command = "python3", .args = "python3 serve.py"},
       true,
       yes,
       {"command", "", "", false, {}}},
      {"a program without args",
       Pane{.command = "sleep"},
       true,
       yes,
       {"command", "", "", false, {}}},
      {"a shell", Pane{.command = "bash"}, true, yes, {}},
      {"nothing", Pane{}, true, yes, {}},
  };
  for (const auto& c : cases) {
    // Fresh options for each row keep one row's settings out of the next. `Crowded` stays empty,
    // so a claude pane without an id is still offered `--continue`.
    ApplyOptions o;
    o.Resume = c.resume;
    o.HasRecord = c.test;
    EXPECT_EQ(Decide(c.pane, o), c.want) << c.name;
  }
}

// Where several agents of a kind worked in one folder, its last
// conversation may be another agent's: a pane without an id is offered the
// agent's own choice, never the last one; a folder of one agent still is.
TEST(Decide, ASharedFolderIsNeverContinued) {
  Snapshot s;
  // /w holds two claude panes and /y two codex panes, so both are crowded. /x holds one of each
  // kind and is not, since the count goes by kind and folder together.
  s.sessions = {
      Session{"a",
              0,
              "",
              {Window{0,
                      "w",
                      "",
                      true,
                      {Pane{.cwd = "/w", .command = "claude", .agent = Agent{"claude", "c1"}},
                       Pane{.cwd = "/w",
                            .command = "claude",
                            .args = "claude --verbose",
                            .agent = Agent{"claude", ""}},
                       Pane{.cwd = "/x", .command = "codex", .agent = Agent{"codex", ""}},
                       Pane{.cwd = "/y", .command = "codex", .agent = Agent{"codex", ""}},
                       Pane{.cwd = "/y", .command = "codex", .agent = Agent{"codex", ""}},
                       Pane{.cwd = "/x", .command = "claude", .agent = Agent{"claude", ""}}},
                      ""}}}};
  ApplyOptions given;
  given.Resume = true;
  given.HasRecord = [](const Agent&) { return true; };
  // Decide sees one pane at a time and cannot know its neighbours, so the crowded folders have to
  // be gathered from the whole snapshot first.
  const ApplyOptions o = Crowding(s, given);
  const auto& panes = s.sessions[0].windows[0].panes;
  struct Want {
    const char* line;
    const char* outcome;
  };
  // Entry i belongs to pane i. Pane 0 runs although /w is crowded, because its id names the
  // conversation exactly; pane 1 has no id, so it gets the bare `--resume` and still keeps
  // `--verbose`.
  const Want want[] = {{"claude --resume c1", "run"},   {"claude --resume --verbose", "type"},
                       {"codex resume --last", "type"}, {"codex resume", "type"},
                       {"codex resume", "type"},        {"claude --continue", "type"}};
  // The panes set the bound while `want` is indexed alongside, so a pane added above needs its
  // entry in `want` too, or the loop reads past the array.
  for (size_t i = 0; i < panes.size(); ++i) {
    Decision d = Decide(panes[i], o);
    EXPECT_EQ(d.Line, want[i].line) << i;
    EXPECT_EQ(d.Outcome, want[i].outcome) << i;
  }
  EXPECT_EQ(Decide(panes[1], o).Note,
            "no conversation id in the snapshot, and several claude agents worked in this "
            "folder: pick its conversation");
  // Counting sees the same: the shared folder's lines are only typed.
  EXPECT_EQ(CountPanes(s, std::nullopt, given), (PaneCounts{1, 5, 0, 0}));
}

TEST(CountPanes, OverSessions) {
  Snapshot s;
  s.sessions = {Session{"a",
                        0,
                        "",
                        {Window{0,
                                "w",
                                "",
                                true,
                                {Pane{.command = "claude", .agent = Agent{"claude", "r"}},
                                 Pane{.command = "claude", .agent = Agent{"claude", "n"}},
                                 Pane{.command = "codex", .agent = Agent{"codex", ""}},
                                 Pane{.command = "sleep"}},
                                ""}}},
                Session{"b", 0, "", {Window{0, "w", "", true, {Pane{.command = "top"}}, ""}}}};
  ApplyOptions o;
  o.Resume = true;
  // Only conversation "r" has a record: "r" is run, "n" is typed and counted as without record,
  // and the codex pane is typed merely for want of an id.
  o.HasRecord = [](const Agent& a) { return a.id == "r"; };
  // `noRecord` counts some of the typed panes a second time, so the numbers add up to 6 for five
  // panes.
  EXPECT_EQ(CountPanes(s, std::nullopt, o), (PaneCounts{1, 2, 1, 2}));
  EXPECT_EQ(CountPanes(s, std::set<std::string>{"b"}, o), (PaneCounts{0, 0, 0, 1}));
  // An empty set picks no session at all, unlike std::nullopt, which picks every one.
  EXPECT_EQ(CountPanes(s, std::set<std::string>{}, o), (PaneCounts{}));
}

TEST(RecordPath, ClaudeAndCodexRecords) {
  base::testing::TempDir home, config, codex;
  // HOME is redirected as well because claude records are also looked for under ~/.claude when
  // CLAUDE_CONFIG_DIR is set; otherwise real conversations could leak into the test.
  base::testing::ScopedEnv h("HOME", home.path());
  base::testing::ScopedEnv c("CLAUDE_CONFIG_DIR", config.path());
  base::testing::ScopedEnv x("CODEX_HOME", codex.path());
  // The times are set after the write, since writing would stamp the file with the current time. A
  // failed ASSERT leaves only this lambda, not the test.
  auto put = [](const std::string& path, const std::string& text, time_t mtime) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0700));
    ASSERT_TRUE(base::write_file(path, text, 0600));
    struct utimbuf t {
      mtime, mtime
    };
    ::utime(path.c_str(), &t);
  };
  // The same id lies under both claude folders with different times, so the file from 2000 must
  // win over the one from 1000, whichever folder is searched first.
  put(config / "projects/a/conv-1.jsonl", "{}\n", 1000);
  put(home / ".claude/projects/b/conv-1.jsonl", "{}\n", 2000);
  put(config / "projects/a/empty.jsonl", "", 1000);
  // The id is only the tail of a codex file name, after the time stamp, so the search has to find
  // `cx-9` behind it and within the dated folders.
  put(codex / "sessions/2025/01/02/rollout-2025-01-02T10-00-00-cx-9.jsonl", "{}\n", 1000);
  put(config / "projects/a/slash.jsonl", "{}\n", 1000);

  EXPECT_EQ(ClaudeDir(), config.path());
  EXPECT_EQ(CodexDir(), codex.path());
  EXPECT_EQ(RecordPath({"claude", "conv-1"}),
            home / ".claude/projects/b/conv-1.jsonl");  // the newer
  EXPECT_FALSE(HasRecord({"claude", "empty"}));         // 0 bytes do not count
  EXPECT_TRUE(HasRecord({"codex", "cx-9"}));
  EXPECT_FALSE(HasRecord({"codex", "conv-1"}));
  EXPECT_FALSE(HasRecord({"claude", "a/slash"}));
  // Put into a file pattern, `*` would match other conversations' records such as conv-1, so it
  // must be refused as an id.
  EXPECT_FALSE(HasRecord({"claude", "*"}));
  EXPECT_FALSE(HasRecord({"gemini", "conv-1"}));
  EXPECT_EQ(recordGlobs("claude", "i").size(), 2u);
  EXPECT_TRUE(recordGlobs("other", "i").empty());
}

TEST(Rejoin, GroupsAndJSON) {
  base::testing::TempDir d;
  // Only "a b" is created, so the path ending in "/a" names nothing until the next word is joined
  // to it.
  ASSERT_TRUE(base::make_dirs(d / "a b", 0700));
  std::string root = d.path();
  // The first two words become the existing folder and the next two a complete JSON object, each
  // pair joined by one space. "rest" is neither and is left out, while the flag still says that
  // something was found.
  auto [groups, any] = rejoin({root + "/a", "b", "{\"x\":", "1}", "rest"}, true, true);
  EXPECT_TRUE(any);
  EXPECT_EQ(groups, (Words{root + "/a b", "{\"x\": 1}"}));
  auto [none, found] = rejoin({"/no/such"}, true, false);
  EXPECT_FALSE(found);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(balanced({"Bash(x)", "Read"}));
  // Each word has to balance by itself; together these two would.
  EXPECT_FALSE(balanced({"Bash(git", "log)"}));
  EXPECT_TRUE(isOpt("-c"));
  EXPECT_FALSE(isOpt("-"));
  EXPECT_FALSE(isOpt("word"));
  // "claude" is word 1, so the answer is 2, where its own arguments begin; the "env" before it is
  // passed over.
  EXPECT_EQ(agentAt("claude", {"env", "claude", "x"}), 2);
  EXPECT_EQ(agentAt("claude", {"vim"}), -1);
}

}  // namespace
}  // namespace qv::restore
