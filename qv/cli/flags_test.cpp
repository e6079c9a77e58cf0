/*
 * Pins what checkFlags answers, word for word, and how the readers that verbs use on the same
 * arguments split them into flags, values and words. The cases run against the real tables of
 * worker start, task create, task start and project as well as against small tables built in
 * place, so a reworded message or a flag added to a real table shows up here. The check and the
 * readers have to agree on what counts as a value; the cases for "=", a lone dash and negative
 * numbers hold them together.
 */
#include "qv/cli/flags.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace qv::cli;

// An empty want means the arguments pass. A value is taken together with its flag before it is
// judged, so in "--name --deps" the second word is the name and the hint for --deps stays silent,
// while "--deps a,b" and "--deps=a" both bring it up. An unknown flag is reported before its value
// matters: a bare --owns on task start gets its hint, not "needs a value".
TEST(CheckFlags, AcceptsKnownFlagsAndNamesTheFirstStranger) {
  // The message lists the table's flags in byte order, so a flag added to worker start's table has
  // to be added here in its sorted place. The project case shows the order at work: -o comes after
  // --with-conversations because "-" is 0x2D and "o" is 0x6F.
  const std::string workerKnown =
      "(it takes --agent --any-size --cwd --fan --machine --name --owns --split --task --worktree)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const FlagSpec* spec;
    // Null runs the check without hints; a stranger then gets the generic message with the list of
    // known flags.
    const FlagHints* hints;
    std::string want;
  } cases[] = {
      {"all known",
       {"--agent", "claude", "--task", "t.md", "--split"},
       &workerStartFlags(),
       &workerStartHints(),
       ""},
      {"= form, then a switch",
       {"--agent=claude", "--split"},
       &workerStartFlags(),
       &workerStartHints(),
       ""},
      {"a negative number is no flag",
       {"-1", "-25", "--split"},
       &workerStartFlags(),
       &workerStartHints(),
       ""},
      {"value passed over even with a dash",
       {"--task", "-", "--bogus"},
       &workerStartFlags(),
       nullptr,
       "--bogus is not a flag of this command " + workerKnown},
      {"value that looks like a flag",
       {"--name", "--deps"},
       &workerStartFlags(),
       &workerStartHints(),
       ""},
      {"hint",
       {"--deps", "a,b"},
       &workerStartFlags(),
       &workerStartHints(),
       "--deps: dependencies are qv task create's: qv task create <name> --deps a,b, then qv task "
       "start <name>"},
      {"hint through =",
       {"--deps=a"},
       &workerStartFlags(),
       &workerStartHints(),
       "--deps: dependencies are qv task create's: qv task create <name> --deps a,b, then qv task "
       "start <name>"},
      {"unknown",
       {"--agent", "x", "--frob"},
       &workerStartFlags(),
       &workerStartHints(),
       "--frob is not a flag of this command " + workerKnown},
      {"unknown with a value",
       {"--frob=1"},
       &workerStartFlags(),
       nullptr,
       "--frob is not a flag of this command " + workerKnown},
      {"globals", {"--json", "-h", "--help"}, &taskCreateFlags(), nullptr, ""},
      {"positionals and a lone dash", {"name", "-", "more"}, &taskCreateFlags(), nullptr, ""},
      {"first stranger only",
       {"--x", "--y"},
       &taskCreateFlags(),
       nullptr,
       "--x is not a flag of this command (it takes --agent --deps --owns --task --worktree)"},
      {"task start hint",
       {"--fan", "3"},
       &taskStartFlags(),
       &taskStartHints(),
       "--fan: qv task start starts one worker; for several on the same task use qv worker start "
       "--fan <n> --task "
       "<the task's file>"},
      {"task start owns hint",
       {"--owns"},
       &taskStartFlags(),
       &taskStartHints(),
       "--owns: a task's owned paths are given when it is created: qv task create <name> --owns …"},
      {"task start without hint",
       {"--name", "x"},
       &taskStartFlags(),
       &taskStartHints(),
       "--name is not a flag of this command (it takes --agent --cwd --split --worktree)"},
      {"byte order: -o before --",
       {"-x"},
       &projectFlags(),
       nullptr,
       "-x is not a flag of this command (it takes --force --map --with-conversations -o)"},
      {"project",
       {"save", "-o", "f.quorvel", "--map", "a=b", "--force"},
       &projectFlags(),
       nullptr,
       ""},
      {"a switch given a value",
       {"--worktree=no"},
       &taskCreateFlags(),
       nullptr,
       "--worktree takes no value"},
  };
  for (auto& c : cases) EXPECT_EQ(checkFlags(c.args, *c.spec, c.hints), c.want) << c.name;
}

// The word after a value flag is refused only when the command knows it as a flag: "--session
// --no-tunnel" fails, "--session --frob" passes with --frob as the session. An empty value passes
// as an argument of its own but not as "--session=", where nothing follows the sign.
TEST(CheckFlags, AValueFlagWithoutItsValueIsRefused) {
  // True marks a flag that takes a value, false a switch.
  const FlagSpec start = {{"--session", true}, {"--mux", true}, {"--no-tunnel", false}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"last on the line", {"--session"}, "--session needs a value"},
      {"last after others",
       {"--no-tunnel", "--mux", "tmux", "--session"},
       "--session needs a value"},
      {"empty after =", {"--session="}, "--session needs a value"},
      {"another of its flags in its place",
       {"--session", "--no-tunnel"},
       "--session needs a value"},
      {"a global flag in its place", {"--session", "--json"}, "--session needs a value"},
      {"a flag of its with = in its place", {"--session", "--mux=tmux"}, "--session needs a value"},
      {"a switch given a value", {"--no-tunnel=yes"}, "--no-tunnel takes no value"},
      // What is no flag of the command is a value, whatever it looks like.
      {"a dash", {"--session", "-"}, ""},
      {"a negative number", {"--session", "-1"}, ""},
      {"a stranger's name", {"--session", "--frob"}, ""},
      {"an empty value given as such", {"--session", ""}, ""},
      {"with =", {"--session=work", "--mux=tmux"}, ""},
  };
  // The json argument keeps its default of true, so --json is a known flag here and cannot stand
  // as the value of --session.
  for (auto& c : cases) EXPECT_EQ(checkFlags(c.args, start), c.want) << c.name;
}

// checkFlags returns an empty string for success, so an empty hint passed on as the message would
// make a refused flag look accepted.
TEST(CheckFlags, AnEmptyHintGivesTheGenericMessage) {
  FlagSpec spec = {{"--a", false}};
  FlagHints hints = {{"--b", ""}};
  EXPECT_EQ(checkFlags({"--b"}, spec, &hints), "--b is not a flag of this command (it takes --a)");
}

// The empty table still lets the global flags and plain words through; only the stranger is
// refused.
TEST(CheckFlags, AVerbWithoutFlagsTakesNone) {
  EXPECT_EQ(checkFlags({"--json", "-h", "word"}, {}), "");
  EXPECT_EQ(checkFlags({"word", "--bogus"}, {}),
            "--bogus is not a flag of this command (it takes none)");
}

// Whatever the check lets through, the verb reads: "--deps=a,b" is the same
// as "--deps a,b".
TEST(FlagValue, BothFormsFirstOccurrenceWithAValue) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* what;
    Args args;
    // No value and an empty value are different answers: "--deps=" gives "", a trailing "--deps"
    // gives nullopt.
    std::optional<std::string> want;
  } cases[] = {
      {"next word", {"create", "x", "--deps", "a,b"}, "a,b"},
      {"after =", {"create", "x", "--deps=a,b"}, "a,b"},
      {"= with an empty value", {"--deps="}, ""},
      {"= keeps further =", {"--deps=a=b"}, "a=b"},
      {"last without a value", {"x", "--deps"}, std::nullopt},
      {"the first with a value wins", {"--deps=first", "--deps", "second"}, "first"},
      {"a longer flag is another flag", {"--depsx=a", "--deps-all", "b"}, std::nullopt},
      {"absent", {"create", "x"}, std::nullopt},
      {"a value that looks like a flag", {"--deps", "--json"}, "--json"},
  };
  for (const auto& c : cases) EXPECT_EQ(flagValue(c.args, "--deps"), c.want) << c.what;

  // The third --option takes the fourth as its value although it looks like a flag, and the fifth
  // stands last without one. So five occurrences yield three values, and the word x belongs to
  // none of them.
  EXPECT_EQ(flagValues({"--option", "a", "--option=b", "x", "--option", "--option", "--option"},
                       "--option"),
            (Args{"a", "b", "--option"}));
  EXPECT_EQ(flagValues({"x"}, "--option"), Args{});

  using Parts = std::pair<std::string, std::optional<std::string>>;
  // Only the first "=" splits, so a value may hold more of them. A word without leading dashes is
  // not split at all, which keeps operands such as a=b whole.
  EXPECT_EQ(flagParts("--title=a=b"), (Parts{"--title", "a=b"}));
  EXPECT_EQ(flagParts("--title="), (Parts{"--title", ""}));
  EXPECT_EQ(flagParts("--title"), (Parts{"--title", std::nullopt}));
  EXPECT_EQ(flagParts("x=y"), (Parts{"x=y", std::nullopt})) << "no flag";
}

// The words that are no flag: a value flag's value is no word, a lone dash
// is one, and a negative number is one where the flag check takes it so.
TEST(FlagWords, PositionalAndOperandWords) {
  using Args = std::vector<std::string>;
  const FlagSpec spec = {{"--file", true}, {"--force", false}};
  struct Case {
    const char* what;
    // The two expected lists differ only in the negative number case: positionalWords drops -1 and
    // -0.5 as flags, operandWords keeps them. After --file, -1 is the flag's value and appears in
    // neither.
    Args words, positional, operands;
  } cases[] = {
      {"words and flags", {"a", "--force", "b"}, {"a", "b"}, {"a", "b"}},
      {"a value is no word", {"--file", "x", "a"}, {"a"}, {"a"}},
      {"a value that looks like a number", {"--file", "-1", "a"}, {"a"}, {"a"}},
      {"a value after =", {"--file=x", "a"}, {"a"}, {"a"}},
      {"a lone dash", {"-", "a"}, {"-", "a"}, {"-", "a"}},
      {"a negative number", {"-1", "a", "-0.5"}, {"a"}, {"-1", "a", "-0.5"}},
      {"a global flag", {"--json", "a", "--json=1"}, {"a"}, {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(positionalWords(c.words, spec), c.positional) << c.what;
    EXPECT_EQ(operandWords(c.words, spec), c.operands) << c.what;
  }
}

// The total is counted from the names listed here, so a new value flag needs its name added and
// the number raised.
TEST(ValueFlags, TheTwentyTwo) {
  int n = 0;
  for (const char* f :
       {"--title", "--session", "--port",     "--mux",     "--command",   "--from",
        "--agent", "--cwd",     "--task",     "--name",    "--objective", "--summary",
        "--for",   "--timeout", "--check-in", "--outcome", "--resume",    "--job",
        "-R",      "-o",        "--map",      "--window"}) {
    EXPECT_TRUE(isValueFlag(f)) << f;
    ++n;
  }
  EXPECT_EQ(n, 22);
  // "--session=x" must be false because it carries its own value; otherwise the search for the
  // verb would also swallow the next word. The match is on case too: -R takes a value, -r does
  // not.
  for (const char* f :
       {"--json", "--help", "--no-tunnel", "--split", "--owns", "--session=x", "-r"})
    EXPECT_FALSE(isValueFlag(f)) << f;
}

}  // namespace
