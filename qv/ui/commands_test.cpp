/*
 * Pins down by exact results how a command line is split and its first word completed, and how
 * output loses its escape sequences. The table cases print their input on failure, which tells the
 * rows apart.
 */
#include "qv/ui/commands.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

using Words = std::vector<std::string>;

// Quoted and bare parts that touch form one word, so 'b c'd gives "b cd". An empty pair still
// makes a word, an unclosed quote runs to the end, and a backslash does not protect the blank
// after it.
TEST(SplitWords, BlanksAndQuotes) {
  struct {
    std::string in;
    Words out;
  } cases[] = {
      {"doc \"my notes.md\"", {"doc", "my notes.md"}},
      {"  a   b  ", {"a", "b"}},
      {"a 'b c'd e", {"a", "b cd", "e"}},
      {"a '' b", {"a", "", "b"}},
      {"say \"it's\"", {"say", "it's"}},
      {"a\\ b", {"a\\", "b"}},
      {"", {}},
      {"'open", {"open"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWords(c.in), c.out) << c.in;
}

TEST(Complete, FirstWordOnly) {
  struct {
    std::string in, out;
  } cases[] = {
      {"ag", "ag"},        // ag, agent, agents share no longer beginning
      {"ses", "session"},  // session, sessions
      {"up", "upgrade "},  // the one candidate
      {"win", "windows "},  {"zz", "zz"},
      {"doc ls", "doc ls"},  // only the first word is completed
      {"q", "quit "},       {"runs-", "runs-ci "},
  };
  for (const auto& c : cases) EXPECT_EQ(complete(c.in), c.out) << c.in;
}

TEST(LastLine, TrimmedLastLineWithoutSequences) {
  EXPECT_EQ(lastLine("one\ntwo\n\n"), "two");
  EXPECT_EQ(lastLine("\x1b[31merror:\x1b[0m no such worker  \n"), "error: no such worker");
  EXPECT_EQ(lastLine(""), "");
  EXPECT_EQ(lastLine("  only  "), "only");
}

TEST(OutputLines, SequencesGoneLineEndsDropped) {
  // The literal is split after \x07 because the hex escape would otherwise swallow the b.
  EXPECT_EQ(outputLines("a\n\x1b]0;t\x07"
                        "b\n\n"),
            (Words{"a", "b"}));
  EXPECT_EQ(outputLines(""), Words{});
  EXPECT_EQ(outputLines("x\n\ny"), (Words{"x", "", "y"}));
}

}  // namespace
}  // namespace qv::ui
