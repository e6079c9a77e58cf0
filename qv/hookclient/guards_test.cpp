/*
 * Checks the command-line parsing and the guards inside the test process, without starting a tmux
 * server. Most tests walk a table and print the input or name of a failing case. The guards get
 * lambdas that count their calls, so the tests pin down both the answer and whether a lookup ran
 * at all. tmuxKillReason also depends on TMUX_TMPDIR in the environment, so the tests that reach
 * its verdicts on servers fix that variable with ScopedEnv first.
 */
#include "qv/hookclient/guards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::hookclient {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::ordered_json;
using Words = std::vector<std::vector<std::string>>;

// The three reasons are spelled out in full and compared whole, so a change of wording in
// tmuxKillReason has to be made here too. They carry no "qv: " in front, because tmuxGuard adds
// that.
const std::string kPkill =
    "pkill/killall of tmux stops every tmux server of this user, the one holding all of this "
    "machine's sessions included. Stop a test server by its socket instead: tmux -S <socket> "
    "kill-server.";
const std::string kDefault =
    "tmux kill-server without -S or -L stops the default server -- when TMUX_TMPDIR names a "
    "directory that does not exist, tmux falls back to /tmp, which is the server holding all of "
    "this machine's sessions, this agent's included. Name the server to stop: tmux -S <socket> "
    "kill-server (or -L <name>, with its TMUX_TMPDIR made first).";
const std::string kOwn =
    "that is the tmux server this agent runs in, holding all of this machine's sessions: it is "
    "not stopped from here.";

// Separators split commands and empty commands vanish, so ";;| &" gives none. A quoted blank turns
// the whole word into "_", even the unquoted part beside it, while a blank escaped by a backslash
// is kept as it is. That marking is what keeps echo "tmux kill-server" from reading as a tmux call
// in the tests further down.
TEST(Segments, WordsAndCommands) {
  struct Case {
    std::string in;
    Words out;
  } cases[] = {
      {"ls -l", {{"ls", "-l"}}},
      {"  a \t b  ", {{"a", "b"}}},
      {"a;b|c&d(e)f\ng", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}}},
      {";;| &", {}},
      {"", {}},
      {R"(echo "a b" 'c' "d")", {{"echo", "_", "c", "d"}}},
      {"echo 'x\ty' \"p\nq\"", {{"echo", "_", "_"}}},
      {R"(a"b;c"d)", {{"ab;cd"}}},                  // a quote joins its word
      {R"(echo "" '')", {{"echo", "", ""}}},        // empty quotes make words
      {R"(x "unclosed;y)", {{"x", "unclosed;y"}}},  // to the end of the text
      {R"(x 'a\' b)", {{"x", "a\\", "b"}}},         // no escapes inside quotes
      {R"(a\ b c\;d \")", {{"a b", "c;d", "\""}}},
      {"end\\", {{"end\\"}}},
      {"\\", {{"\\"}}},
      {"a$(b c)d", {{"a$"}, {"b", "c"}, {"d"}}},
      {"x 'a b'y", {{"x", "_"}}},  // the whole word is marked
  };
  for (auto& c : cases) EXPECT_EQ(segments(c.in), c.out) << c.in;
}

// The line that opens a here-document stays; its body and its end line go. Blanks around the end
// word are ignored, but the word must match whole: EOFX does not end EOF, so everything after the
// opening line is dropped.
TEST(CommandWords, DropsHereDocumentBodies) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"cat <<EOF\ntmux kill-server\nEOF\nls", "cat <<EOF\nls"},
      {"cat <<-'END'\n\tbody\n\tEND\nnext", "cat <<-'END'\nnext"},
      {"cat << \"X_1\" > f\nbody\n  X_1  \nafter", "cat << \"X_1\" > f\nafter"},
      {"cat <<EOF\nnever ends\nEOFX", "cat <<EOF"},
      {"a <<1\nb", "a <<1\nb"},  // not a name: no here-document
      {"a << \nb", "a << \nb"},
      {"cat <<<x\nbody\nx\nz", "cat <<<x\nz"},           // the leftmost match starts one later
      {"cat <<A <<B\n1\nA\nB\nz", "cat <<A <<B\nB\nz"},  // only the first on a line
      {"no heredoc\nlines", "no heredoc\nlines"},
      {"", ""},
      {"x\n\ny", "x\n\ny"},
      {"cat <<E\nE\ncat <<F\nF\nend", "cat <<E\ncat <<F\nend"},
  };
  for (auto& c : cases) EXPECT_EQ(commandWords(c.in), c.out) << c.in;
}

// Quotes around a word are looked through. A dollar sign counts at the start only, as the word may
// then be a variable naming tmux: "$T" passes and "a$" does not.
TEST(Tmuxish, Words) {
  for (std::string w : {"tmux", "/usr/bin/tmux", "\"tmux\"", "'tmux'", "$TMUX_BIN", "\"$T\""})
    EXPECT_TRUE(tmuxish(w)) << w;
  for (std::string w : {"tmuxx", "screen", "", "a$", "tmux2"}) EXPECT_FALSE(tmuxish(w)) << w;
}

// TMUX_TMPDIR is cleared, or the -L cases would depend on the machine running the test. With it
// unset, -L test is denied like a bare kill-server, while a name held in a variable passes.
TEST(TmuxKillReason, Commands) {
  ScopedEnv tmpdir("TMUX_TMPDIR", std::nullopt);
  // Stands for the socket of the server the agent runs in. An -S that names it gives kOwn, and an
  // -S with another path gives no reason.
  const std::string own = "/tmp/tmux-0/default";
  // The order of words matters in these cases: of -S and -L the later one decides, and flags after
  // kill-server are not seen. The whole line is judged as well, so an allowed kill of /tmp/a does
  // not hide a pkill tmux that follows it.
  struct Case {
    std::string command;
    std::string reason;
  } cases[] = {
      {"tmux kill-server", kDefault},
      {"tmux -S /tmp/t kill-server", ""},
      {"tmux -S /tmp/tmux-0/default kill-server", kOwn},
      {"tmux -S '/tmp/tmux-0/default' kill-server", kOwn},
      {"tmux -S \"$SOCK\" kill-server", ""},
      {"tmux -S `cat f` kill-server", ""},
      {"tmux -L \"$NAME\" kill-server", ""},
      {"tmux -L test kill-server", kDefault},
      {"tmux -S /tmp/t -L x kill-server", kDefault},  // the later flag wins
      {"tmux -L x -S /tmp/tmux-0/default kill-server", kOwn},
      {"tmux -S /tmp/tmux-0/default", ""},  // no kill-server
      {"tmux kill-session -t x", ""},
      {"kill-server", ""},  // nothing tmux-like before it
      {"$T kill-server", kDefault},
      {"/usr/bin/tmux -f /dev/null kill-server", kDefault},
      {"tmux kill-server -S /tmp/t", kDefault},  // flags after it do not count
      {"tmux -S kill-server", kDefault},         // -S needs a word before kill-server
      {"sudo pkill -f tmux", kPkill},
      {"FOO=1 killall tmux", kPkill},
      {"env A=1 command exec 'pkill' -x \"tmux:server\"", kPkill},
      {"pkill -f \"tmux server\"", ""},  // a quoted word with a blank reads as _
      {"pkill node", ""},
      {"pkill", ""},
      {"echo pkill tmux", ""},
      {"echo \"tmux kill-server\"", ""},
      {"echo 'tmux kill-server'", ""},
      {"cat <<EOF\ntmux kill-server\nEOF", ""},
      {"ls; tmux kill-server", kDefault},
      {"ls && tmux kill-server || true", kDefault},
      {"(cd x; tmux kill-server)", kDefault},
      {"export TMUX_TMPDIR=$(mktemp -d); tmux -L x kill-server", ""},
      {"TMUX_TMPDIR=$(mktemp -d) tmux -L x kill-server", ""},
      {"TMUX_TMPDIR=/tmp/x tmux -L x kill-server", kDefault},
      {"TMUX_TMPDIR=/tmp/x tmux -S /tmp/tmux-0/default kill-server", kOwn},
      {"tmux -S /tmp/a kill-server; tmux -S /tmp/tmux-0/default kill-server", kOwn},
      {"tmux -S /tmp/a kill-server; pkill tmux", kPkill},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(tmuxKillReason(c.command, own), c.reason) << c.command;
  // Without an own socket no server is ours.
  EXPECT_EQ(tmuxKillReason("tmux -S /tmp/tmux-0/default kill-server", ""), "");
}

TEST(TmuxKillReason, TmpdirFromTheEnvironment) {
  {
    // No shell expands this value, so the function sees the dollar sign itself. That is enough to
    // let -L x through, as a command substitution does.
    ScopedEnv tmpdir("TMUX_TMPDIR", "$HOME/t");
    EXPECT_EQ(tmuxKillReason("tmux -L x kill-server", ""), "");
    // A later setting in the command replaces it, for that command and the next.
    EXPECT_EQ(tmuxKillReason("TMUX_TMPDIR=/x true; tmux -L x kill-server", ""), kDefault);
  }
  // The reverse of the block above: a plain directory in the environment leaves -L x denied, until
  // the command sets the variable from a substitution. The own socket is empty, so kOwn cannot be
  // the result here.
  ScopedEnv tmpdir("TMUX_TMPDIR", "/tmp/plain");
  EXPECT_EQ(tmuxKillReason("tmux -L x kill-server", ""), kDefault);
  EXPECT_EQ(tmuxKillReason("TMUX_TMPDIR=`mktemp`; tmux -L x kill-server", ""), "");
}

// ---- the guards, with lookups that count their calls ----

std::string preToolUse(const json& tool_input, const std::string& tool = "Edit",
                       const std::string& cwd = "/repo") {
  // The tool input goes in as given, so a test can pass a wrong key or a wrong type and see how
  // the guard takes it.
  return json{{"hook_event_name", "PreToolUse"},
              {"cwd", cwd},
              {"tool_name", tool},
              {"tool_input", tool_input}}
      .dump();
}

// Checks the form of a denial and returns its reason. An empty answer makes parse throw, which
// fails the test instead of passing for a denial.
std::string denied(const std::string& answer) {
  auto j = json::parse(answer);
  EXPECT_EQ(j.size(), 1u);
  auto& h = j["hookSpecificOutput"];
  // ordered_json keeps the members in the order they were written, so a match at position 0 pins
  // that order along with the values.
  EXPECT_EQ(h.dump().find(R"({"hookEventName":"PreToolUse","permissionDecision":"deny",)"), 0u);
  return h["permissionDecisionReason"];
}

TEST(OwnsCheck, Decisions) {
  int asked = 0;
  PaneOwned owned{{"src/"}, "/R"};
  // owned is captured by reference: assigning to it later in the test changes what the next lookup
  // returns.
  PaneOwnsLookup lookup = [&] {
    ++asked;
    return owned;
  };
  auto check = [&](const std::string& raw) {
    return ownsCheck("claude", "PreToolUse", raw, lookup);
  };

  EXPECT_EQ(check(preToolUse({{"file_path", "/R/src/notes.txt"}})), "");
  std::string reason = denied(check(preToolUse({{"file_path", "/R/docs/x.md"}})));
  EXPECT_EQ(reason,
            "qv: this worker may change only src/ in /R; docs/x.md is another worker's or the "
            "coordinator's. Ask the coordinator in your answer instead of editing it.");
  // Ownership divides only what lies under the root, so a path outside /R is not denied.
  EXPECT_EQ(check(preToolUse({{"file_path", "/elsewhere/x.md"}})), "");
  // Relative paths are taken from the input's cwd.
  EXPECT_EQ(check(preToolUse({{"file_path", "notes.txt"}}, "Write", "/R/src")), "");
  // The cwd and the path join to /R/docs/x.md, which src/ does not cover.
  EXPECT_NE(check(preToolUse({{"file_path", "x.md"}}, "MultiEdit", "/R/docs")), "");
  EXPECT_NE(check(preToolUse({{"notebook_path", "/R/n.ipynb"}}, "NotebookEdit")), "");
  // Each of the six checks above reached the lookup, the allowed ones included.
  EXPECT_EQ(asked, 6);

  // Nothing to check: the multiplexer is not asked.
  for (std::string raw : {
           preToolUse({{"file_path", "/R/x"}}, "Read"),
           preToolUse({{"command", "rm /R/x"}}, "Bash"),
           preToolUse({{"file_path", ""}}),
           preToolUse({{"file_path", 5}}),
           preToolUse({{"notebook_path", "/R/x"}}),  // Edit names its file in file_path
           preToolUse({{"file_path", "/R/x"}}, "NotebookEdit"),
           std::string(R"({"tool_name":"Edit","tool_input":"x"})"),
           std::string(R"({"tool_name":5,"tool_input":{"file_path":"/R/x"}})"),
           std::string(R"({"tool_name":"Edit","cwd":1,"tool_input":{"file_path":"/R/x"}})"),
           std::string("not json"),
           std::string("[]"),
           // The members not read must still be JSON.
           std::string(R"({"tool_name":"Edit","tool_input":{"file_path":"/R/x"},"zz":[1,]})"),
           std::string(
               "{\"tool_name\":\"Edit\",\"tool_input\":{\"file_path\":\"/R/x\"},\"z\":\"\xff\"}"),
       })
    EXPECT_EQ(check(raw), "") << raw;
  // An allowed edit also answers with an empty string, so only the unchanged count shows that
  // these inputs ended before the lookup.
  EXPECT_EQ(asked, 6);
  std::string docs = preToolUse({{"file_path", "/R/docs/x.md"}});
  EXPECT_EQ(ownsCheck("codex", "PreToolUse", docs, lookup), "");
  EXPECT_EQ(ownsCheck("claude", "PostToolUse", docs, lookup), "");
  EXPECT_EQ(asked, 6);

  // No owned paths (no option, or no answer from the multiplexer): not limited.
  owned = {};
  EXPECT_EQ(check(docs), "");
  // Without a root the input's cwd is the base.
  owned = {{"src"}, ""};
  // With no root the default cwd of preToolUse, /repo, becomes the base, and src written without a
  // slash still covers src/a.
  EXPECT_EQ(check(preToolUse({{"file_path", "/repo/src/a"}})), "");
  EXPECT_THAT(denied(check(preToolUse({{"file_path", "/repo/b"}}))), HasSubstr(" in /repo; b is "));
  // A relative path without a cwd is judged against the root as it stands.
  owned = {{"src"}, "/R"};
  // This event has no cwd to put in front, so src/a reaches the path check as it stands and is
  // matched under the root.
  EXPECT_EQ(check(R"({"tool_name":"Edit","tool_input":{"file_path":"src/a"}})"), "");
  EXPECT_NE(check(R"({"tool_name":"Edit","tool_input":{"file_path":"lib/a"}})"), "");
  // The last of a repeated member counts; members beside it are only checked.
  EXPECT_NE(check(R"({"tool_name":"Read","tool_name":"Edit","x":{"tool_name":"Read"},)"
                  R"("tool_input":{"file_path":"src/a"},"tool_input":{"file_path":"lib/a"}})"),
            "");
}

TEST(TmuxGuard, Decisions) {
  const std::string own = "/tmp/tmux-0/default";
  // The expected kDefault must not hinge on a TMUX_TMPDIR inherited from whoever runs the test.
  ScopedEnv tmpdir("TMUX_TMPDIR", std::nullopt);
  auto bash = [](const std::string& command) {
    return preToolUse({{"command", command}, {"description", "x"}}, "Bash");
  };
  EXPECT_EQ(denied(tmuxGuard("claude", "PreToolUse", bash("tmux kill-server"), own)),
            "qv: " + kDefault);
  EXPECT_EQ(denied(tmuxGuard("claude", "PreToolUse", bash("tmux -S " + own + " kill-server"), own)),
            "qv: " + kOwn);
  EXPECT_EQ(tmuxGuard("claude", "PreToolUse", bash("tmux -S /tmp/t kill-server"), own), "");
  EXPECT_EQ(tmuxGuard("gemini", "PreToolUse", bash("tmux kill-server"), own), "");
  EXPECT_EQ(tmuxGuard("claude", "PostToolUse", bash("tmux kill-server"), own), "");
  // The tool name is compared exactly, so "bash" is not "Bash" and its command is never looked at.
  EXPECT_EQ(
      tmuxGuard("claude", "PreToolUse", preToolUse({{"command", "tmux kill-server"}}, "bash"), own),
      "");
  EXPECT_EQ(tmuxGuard("claude", "PreToolUse", preToolUse({{"command", ""}}, "Bash"), own), "");
  // A number in place of the command reads as no text, which gives no answer rather than an error.
  EXPECT_EQ(tmuxGuard("claude", "PreToolUse", preToolUse({{"command", 1}}, "Bash"), own), "");
  EXPECT_EQ(tmuxGuard("claude", "PreToolUse", "{", own), "");
}

// One row of the stopDecision table. want names the kind of answer, and the loop builds the full
// text from it.
struct StopCase {
  const char* name;
  std::string agent, event, raw, goal;
  HomeVerdict verdict;
  std::string want;  // "", "block" or "stop"
  // How often each lookup must run. In the table 0 and 0 means the agent or event ended the call,
  // and 1 and 0 means there was neither a goal nor an active stop hook.
  int goalAsked, guardAsked;
};

TEST(StopDecision, Decisions) {
  const std::string stop = R"({"hook_event_name":"Stop","stop_hook_active":false})";
  const std::string active = R"({"hook_event_name":"Stop","stop_hook_active":true})";
  const HomeVerdict off{}, go{true, false, ""}, tripped{true, true, "the reason"};
  // A verdict with stop set but on unset, to show that stop counts only together with on.
  const HomeVerdict offButStop{false, true, "x"};
  StopCase cases[] = {
      {"goal, guard off", "claude", "Stop", stop, "finish it", off, "block", 1, 1},
      {"goal, guard on but going", "claude", "Stop", stop, "finish it", go, "block", 1, 1},
      {"goal, guard tripped", "claude", "Stop", stop, "finish it", tripped, "stop", 1, 1},
      {"goal, an off guard's stop is ignored", "claude", "Stop", stop, "g", offButStop, "block", 1,
       1},
      {"no goal: the guard is not read", "claude", "Stop", stop, "", tripped, "", 1, 0},
      {"no goal, stop hook active, tripped", "claude", "Stop", active, "", tripped, "stop", 1, 1},
      {"no goal, stop hook active, going", "claude", "Stop", active, "", go, "", 1, 1},
      {"unparsed input reads as not active", "claude", "Stop", "{", "", tripped, "", 1, 0},
      {"active as text is not active", "claude", "Stop", R"({"stop_hook_active":"true"})", "",
       tripped, "", 1, 0},
      {"other agents", "codex", "Stop", active, "g", tripped, "", 0, 0},
      {"other events", "claude", "SubagentStop", active, "g", tripped, "", 0, 0},
  };
  for (auto& c : cases) {
    // Fresh counters for each case, so the expected counts hold for one call and not for a running
    // total.
    int goalAsked = 0, guardAsked = 0;
    std::string got = stopDecision(
        c.agent, c.event, c.raw,
        [&] {
          ++goalAsked;
          return c.goal;
        },
        [&] {
          ++guardAsked;
          return c.verdict;
        });
    // The counts are compared before the early continue below; after it, the cases without an
    // answer would lose the check that a lookup was skipped.
    EXPECT_EQ(goalAsked, c.goalAsked) << c.name;
    EXPECT_EQ(guardAsked, c.guardAsked) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
      continue;
    }
    auto j = json::parse(got);
    if (c.want == "stop") {
      // Comparing the dumps rather than single members also catches an extra member or a changed
      // order.
      EXPECT_EQ(j.dump(),
                json({{"continue", false},
                      {"stopReason",
                       "qv usage guard: the reason. The loop is stopped: qv usage guard off to go "
                       "on anyway."}})
                    .dump())
          << c.name;
    } else {
      // The expected reason comes from goalReason itself, so this shows only that the goal is
      // passed through; the wording is pinned in the GoalReason test.
      EXPECT_EQ(j.dump(), json({{"decision", "block"}, {"reason", goalReason(c.goal)}}).dump())
          << c.name;
    }
  }
}

TEST(GoalReason, NamesThisProgram) {
  std::string r = goalReason("Ship it.");
  char buf[4096];
  // In this process the link leads to the test binary, and that is the path goalReason must name.
  // readlink adds no terminating zero, hence the string built from buf and n below.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(r,
            "Ship it.\n\n(qv goal: this pane has a goal, so qv kept the turn going. When the goal "
            "is met, or cannot be met, run `" +
                std::string(buf, n) + " goal clear` and stop.)");
}

TEST(ReadGoal, Files) {
  TempDir dir;
  // The last two cases pin the cap of 65536 bytes. It is applied before trimming: 65530 blanks use
  // up all but 6 bytes of it, so only abcdef is left of the ten letters.
  struct Case {
    std::string content, want;
  } cases[] = {
      {"  Make the tests pass.\n\n", "Make the tests pass."},
      {" \n\t \r\n", ""},
      {"line one\n  line two  ", "line one\n  line two"},
      {std::string(70000, 'g'), std::string(65536, 'g')},
      {std::string(65530, ' ') + "abcdefghij", "abcdef"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(base::write_file(dir / "goal.md", c.content, 0600));
    EXPECT_EQ(ReadGoal(dir / "goal.md"), c.want) << c.content.substr(0, 40);
  }
  EXPECT_EQ(ReadGoal(""), "");
  EXPECT_EQ(ReadGoal(dir / "missing"), "");
  // A directory can be opened for reading, but read then fails, and the goal comes out empty.
  EXPECT_EQ(ReadGoal(dir.path()), "");
  // A pipe with no writer does not hold the hook up.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A blocking open would wait here for a writer. With O_NONBLOCK it succeeds at once and the
  // first read reports the end of the file.
  EXPECT_EQ(ReadGoal(dir / "fifo"), "");
}

TEST(PaneOptions, NoSocketOrPane) {
  {
    ScopedEnv tmux("TMUX", std::nullopt);
    EXPECT_FALSE(paneOptions("%1", {"@qv-goal"}));
  }
  // Cutting at the first comma leaves an empty socket, so the call ends before tmux is run.
  ScopedEnv tmux("TMUX", ",1,0");
  EXPECT_FALSE(paneOptions("%1", {"@qv-goal"}));
  // Now there is a socket path, so the next line fails for its empty pane alone. The line after it
  // does get as far as running tmux, and the failed run gives no values.
  ScopedEnv tmux2("TMUX", "/nonexistent/sock,1,0");
  EXPECT_FALSE(paneOptions("", {"@qv-goal"}));
  EXPECT_FALSE(paneOptions("%1", {"@qv-goal"}));  // no server there
}

}  // namespace
}  // namespace qv::hookclient
