#include "qv/actions/log.h"

#include <gtest/gtest.h>

namespace qv::actions {
namespace {

Step step(const std::string& name, const std::string& start,
          const std::string& conclusion = "success", const std::string& end = "") {
  return {0, name, "completed", conclusion, start, end};
}

std::vector<std::vector<std::string>> linesOf(const std::vector<StepLog>& logs) {
  std::vector<std::vector<std::string>> out;
  for (const auto& l : logs) out.push_back(l.Lines);
  return out;
}

TEST(SplitLog, EmptyLogs) {
  EXPECT_EQ(
      SplitLog("", {step("a", "2026-01-02T10:00:00Z"), step("b", "2026-01-02T10:00:01Z")}).size(),
      2u);
  auto none = SplitLog("", {step("a", "")});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].Step);
  EXPECT_TRUE(none[0].Lines.empty());
}

TEST(SplitLog, LinesGoToTheStepThatStartedAtOrBeforeTheirSecond) {
  std::vector<Step> steps = {
      step("set up", "2026-01-02T10:00:00Z"), step("broken", "2026-01-02T10:00:x"),
      step("build", "2026-01-02T10:00:05Z"), step("same second", "2026-01-02T10:00:05Z"),
      step("test", "2026-01-02T10:00:06Z")};
  std::string log =
      "2026-01-02T09:59:59.0000000Z early\n"
      "2026-01-02T10:00:01.1000000Z one\n"
      "no stamp\n"
      "2026-01-02T10:00:05.9000000Z five\n"
      "2026-01-02T10:00:06.0000000Z six\n";
  std::vector<std::vector<std::string>> want = {
      {"early", "one", "no stamp"}, {}, {"five"}, {"six"}};
  EXPECT_EQ(linesOf(SplitLog(log, steps)), want);
  // A byte-order mark and CR LF line ends change nothing.
  std::string crlf = "\xEF\xBB\xBF";
  for (char c : log) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(linesOf(SplitLog(crlf, steps)), want);
  auto logs = SplitLog(log, steps);
  EXPECT_EQ(logs[1].Step->Name, "build");
  EXPECT_EQ(logs[2].Step->Name, "same second");
}

TEST(TermLine, Markers) {
  struct Case {
    std::string in, out;
    bool shown;
  } cases[] = {
      {"##[group]Run make", "\033[2m▸ Run make\033[0m", true},
      {"##[endgroup]", "", false},
      {"##[error]boom", "\033[31mboom\033[0m", true},
      {"##[warning]hm", "\033[33mhm\033[0m", true},
      {"##[debug]x", "\033[2mx\033[0m", true},
      {"##[command]make", "$ make", true},
      {"##[other]x", "##[other]x", true},
      {"##[no close", "##[no close", true},
      {"plain", "plain", true},
  };
  for (const auto& c : cases) {
    auto [text, shown] = TermLine(c.in);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(shown, c.shown) << c.in;
  }
}

TEST(TermText, OnlyColoursPass) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\033[1;32mok\033[0m", "\033[1;32mok\033[0m"},
      {"\033]0;title\007x", "x"},
      {"\033]52;c;ZXZpbA==\033\\y", "y"},
      {"\033[6nq", "q"},
      {"\033[2J\033[Hz", "z"},
      {"a\rb\bc\x07", "abc"},
      {"\033Pdcs\033\\d", "d"},
      {"\x9b"
       "31m",
       "\xEF\xBF\xBD"
       "31m"},
  };
  for (const auto& c : cases) EXPECT_EQ(termText(c.in), c.out) << c.in;
  // For a pipe not even the colours pass.
  EXPECT_EQ(termText("\033[1;32mok\033[0m \033]0;t\007x", false), "ok x");
}

TEST(RenderLog, OnlyFailedStepsOpenUnlessAll) {
  std::vector<Step> steps;
  for (int i = 0; i < 5; ++i) {
    steps.push_back(
        step("s" + std::to_string(i + 1), "2026-01-02T10:00:0" + std::to_string(i) + "Z",
             i == 2 ? "failure" : "success", "2026-01-02T10:00:0" + std::to_string(i + 1) + "Z"));
  }
  std::string log;
  for (int i = 0; i < 5; ++i) {
    log += "2026-01-02T10:00:0" + std::to_string(i) + ".5Z line " + std::to_string(i + 1) + "\n";
  }
  log += "2026-01-02T10:00:02.6Z \033]0;pwned\007##[error]bad\n";
  auto lines = RenderLog(SplitLog(log, steps), false);
  std::vector<std::string> want = {
      "── 1/5 s1 \033[32m✓\033[0m \033[2m1s\033[0m",
      "── 2/5 s2 \033[32m✓\033[0m \033[2m1s\033[0m",
      "── 3/5 s3 \033[31m✗\033[0m \033[2m1s\033[0m",
      "line 3",
      "##[error]bad",
      "── 4/5 s4 \033[32m✓\033[0m \033[2m1s\033[0m",
      "── 5/5 s5 \033[32m✓\033[0m \033[2m1s\033[0m",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(RenderLog(SplitLog(log, steps), true).size(), 11u);
}

TEST(StepHeader, Icons) {
  EXPECT_EQ(StepHeader(1, 2, {1, "a", "in_progress", "", "", ""}), "── 1/2 a ⟳");
  EXPECT_EQ(StepHeader(2, 2, {2, "b", "queued", "", "", ""}), "── 2/2 b \033[2m·\033[0m");
  EXPECT_EQ(StepHeader(1, 1, {1, "c", "completed", "skipped", "", ""}), "── 1/1 c \033[2m–\033[0m");
  EXPECT_EQ(StepHeader(1, 1, {1, "d", "completed", "timed_out", "", ""}),
            "── 1/1 d \033[31m✗\033[0m");
}

TEST(Duration, Forms) {
  using std::chrono::milliseconds;
  struct Case {
    int64_t ms;
    std::string text;
  } cases[] = {{59500, "1m 0s"},     {59400, "59s"}, {3600000, "1h 0m"},
               {3599000, "59m 59s"}, {0, "0s"},      {7385000, "2h 3m"}};
  for (const auto& c : cases) EXPECT_EQ(Duration(milliseconds(c.ms)), c.text) << c.ms;
  EXPECT_EQ(Took("2026-01-02T10:00:05Z", "2026-01-02T10:00:00Z"), "");
  EXPECT_EQ(Took("", "2026-01-02T10:00:00Z"), "");
  EXPECT_EQ(Took("2026-01-02T10:00:00Z", "2026-01-02T10:01:05.2Z"), "1m 5s");
}

}  // namespace
}  // namespace qv::actions
