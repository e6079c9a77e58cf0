#include "qv/watch/screen.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::watch {
namespace {

std::string rule(int n = 40) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

std::string lines(std::vector<std::string> ls) {
  std::string s;
  for (auto& l : ls) s += l + "\n";
  return s;
}

TEST(ReadScreen, Table) {
  struct Case {
    const char* name;
    std::string screen, title, agent;
    ScreenSigns want;
  };
  const std::string box = rule() + "\n❯ \n" + rule() + "\n";
  std::vector<Case> cases = {
      {"spinner with its footer hint",
       lines({"● Edit", "✻ Pondering… (12s · esc to interrupt)"}),
       "",
       "claude",
       {true, false, false}},
      {"stop hooks", lines({"✶ Running stop hooks… (1/3)"}), "", "claude", {true, true, false}},
      {"input box seen, quiet",
       lines({"● Done."}) + box + "  ? for shortcuts\n",
       "",
       "claude",
       {false, false, true}},
      {"interrupt footer below the box",
       box + "  esc to interrupt\n",
       "",
       "claude",
       {true, false, true}},
      {"interrupt footer above the box is not read",
       lines({"x", "y", "  esc to interrupt", "a", rule(), "❯ ", rule(), "b", "c", "d", "e", "f",
              "g", "h", "i"}),
       "",
       "claude",
       {false, false, true}},
      {"footer on the last three lines without a box",
       lines({"out", "ctrl+t to show todos · esc to interrupt"}),
       "",
       "other",
       {true, false, false}},
      {"box of another agent is not Claude's", box, "", "codex", {false, false, false}},
      {"an interrupted turn: its mark last above the box",
       lines({"> fix it", "● Reading.", "  ⎿  Interrupted · What should Claude do instead?", ""}) +
           box + "  ? for shortcuts\n",
       "",
       "claude",
       {false, false, true, true}},
      {"the older interrupt mark",
       lines({"● Reading.", "  ⎿  Interrupted by user"}) + box,
       "",
       "claude",
       {false, false, true, true}},
      {"an interrupt mark that a later turn's output follows",
       lines({"  ⎿  Interrupted · What should Claude do instead?", "> go on", "● Done."}) + box,
       "",
       "claude",
       {false, false, true, false}},
      {"an interrupt mark without a box",
       lines({"  ⎿  Interrupted · What should Claude do instead?"}),
       "",
       "claude",
       {false, false, false, false}},
      {"the word in the agent's own text",
       lines({"● Interrupted builds are retried."}) + box,
       "",
       "claude",
       {false, false, true, false}},
      {"timed interrupt: codex",
       lines({"• Working (12s • esc to interrupt)"}),
       "",
       "codex",
       {true, false, false}},
      {"timed interrupt: not claude",
       lines({"• Working (12s • esc to interrupt)"}),
       "",
       "claude",
       {false, false, false}},
      {"timed interrupt: not gemini",
       lines({"• Working (12s • esc to interrupt)"}),
       "",
       "gemini",
       {false, false, false}},
      {"cancel hint: gemini",
       lines({"⠋ Thinking (esc to cancel, 3s)"}),
       "",
       "gemini",
       {true, false, false}},
      {"cancel hint: not codex",
       lines({"⠋ Thinking (esc to cancel, 3s)"}),
       "",
       "codex",
       {false, false, false}},
      {"cancel hint: not claude",
       lines({"thinking (esc to cancel, 3s)"}),
       "",
       "claude",
       {false, false, false}},
      {"timed cancel: qwen",
       lines({"⠋ Thinking (3s · esc to cancel)"}),
       "",
       "qwen",
       {true, false, false}},
      {"block bar: opencode",
       lines({"  ■■■■⬝⬝⬝⬝  esc interrupt"}),
       "",
       "opencode",
       {true, false, false}},
      {"braille rule: pi", lines({"── ⠋ Working ───"}), "", "pi", {true, false, false}},
      {"busy title: claude", "", "◐ fixing", "claude", {true, false, false}},
      {"busy title: not codex", "", "◐ fixing", "codex", {false, false, false}},
      {"lower-case spinner word is not a spinner",
       lines({"✻ pondering…"}),
       "",
       "claude",
       {false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(readScreen(c.screen, c.title, c.agent), c.want) << c.name;
}

TEST(ReadScreen, OnlyTheLastFifteenLinesCount) {
  std::vector<std::string> ls = {"✻ Pondering… (esc to interrupt)"};
  for (int i = 0; i < 15; ++i) ls.push_back("line");
  EXPECT_FALSE(readScreen(lines(ls), "", "claude").busy);
  ls.erase(ls.begin() + 1);
  EXPECT_TRUE(readScreen(lines(ls), "", "claude").busy);
}

TEST(ReadScreen, Fixtures) {
  auto read = [](const char* name) {
    auto t = base::read_file(base::testing::source_dir() + "/qv/watch/testdata/" + name);
    EXPECT_TRUE(t) << name;
    return t ? *t : "";
  };
  EXPECT_EQ(readScreen(read("claude_busy.screen"), "", "claude"), (ScreenSigns{true, false, true}));
  EXPECT_EQ(readScreen(read("claude_idle.screen"), "", "claude"),
            (ScreenSigns{false, false, true}));
  EXPECT_EQ(readScreen(read("claude_interrupted.draw"), "", "claude"),
            (ScreenSigns{false, false, true, true}));
}

TEST(TitleText, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"✳ fix the tests", "fix the tests"},
      {"  ⠂ job-name  ", "job-name"},
      {"a job", "a job"},
      {"1 job", "1 job"},
      {"é job", "é job"},
      {"✳ ", "✳"},
      {"✳x", "✳x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(titleText(c.in), c.want) << c.in;
}

TEST(BackgroundName, StateFiles) {
  base::testing::TempDir dir;
  auto file = [&](const std::string& name, const std::string& body) {
    std::string p = dir / name;
    EXPECT_TRUE(base::write_file(p, body, 0644));
    return p;
  };
  EXPECT_EQ(
      readBgName(file("a", R"({"name":"  nightly run ","sessionId":"abcdef12-x"})"), "abcdef12-x"),
      "nightly run");
  EXPECT_EQ(readBgName(file("b", R"({"name":"n","sessionId":"other"})"), "abcdef12-x"), "");
  EXPECT_EQ(readBgName(file("c", R"({"name":5,"sessionId":"abcdef12-x"})"), "abcdef12-x"), "");
  EXPECT_EQ(readBgName(file("d", "not json"), "abcdef12-x"), "");
  EXPECT_EQ(readBgName(dir / "missing", "abcdef12-x"), "");
  std::string big =
      R"({"name":"n","sessionId":"abcdef12-x","pad":")" + std::string(4 * 1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(readBgName(file("e", big), "abcdef12-x"), "");
}

}  // namespace
}  // namespace qv::watch
