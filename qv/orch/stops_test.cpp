#include "qv/orch/stops.h"

#include <gtest/gtest.h>

#include "qv/orch/adopter.h"
#include "qv/orch/host_fixture.h"

namespace qv::orch {
namespace {

// 2026-01-07 10:00 UTC and 2026-01-05 10:00 UTC.
constexpr int64_t kJan7 = 1767780000000;
constexpr int64_t kJan5 = 1767607200000;
constexpr int64_t kH = 3600000;

}  // namespace

void PrintTo(const Stop& s, std::ostream* os) {
  *os << "{" << s.reason << ", " << s.why << ", " << s.resetsAt << "}";
}

namespace {

NowIn at(int64_t ms) {
  return NowIn{ms, Zone::UTC()};
}

TEST(Stops, ResetTimesOfLimitLines) {
  auto berlin = Zone::Load("Europe/Berlin");
  ASSERT_TRUE(berlin);
  struct Case {
    std::string line;
    int64_t now;
    int64_t want;
  } cases[] = {
      // Berlin is UTC+1 in January: 15:00 there is 14:00 UTC, still ahead.
      {"You've hit your limit · resets 3pm (Europe/Berlin)", kJan7, kJan7 + 4 * kH},
      // At 16:00 UTC it is past: tomorrow's.
      {"You’ve hit your limit · resets 3pm (Europe/Berlin)", kJan7 + 6 * kH, kJan7 + 28 * kH},
      {"Claude usage limit reached|1700000000", kJan7, 1700000000000},
      {"Usage limit reached. Try again in 2h 30m.", kJan7, kJan7 + 150 * 60000},
      {"5-hour limit reached ∙ resets 11am", kJan7, kJan7 + kH},
      {"5-hour limit reached ∙ resets 9:30am", kJan7, kJan7 + 23 * kH + 30 * 60000},
      {"weekly limit reached · resets 12am", kJan7, kJan7 + 14 * kH},
      {"Quota exceeded", kJan7, 0},
      {"You've hit your limit · resets at 15:00", kJan7, 0},
      {"Usage limit reached. Try again in 0 minutes. resets 3pm", kJan7, 0},
      {"You've hit your limit · resets Jan 5 at 9am", kJan7, kJan5 - kH + 365 * 24 * kH},
      {"You've hit your limit · resets Jan 5 at 9am", kJan5, kJan5 - kH},
      {"You've hit your limit · resets Sept 5 at 9am", kJan7, 1788598800000},
      {"You've hit your limit · resets Ma 5 at 9am", kJan7, 0},
      {"You've hit your limit · resets 3pm (Mars/Olympus)", kJan7, 0},
      {"You've hit your limit · resets 3pm (../../etc/passwd)", kJan7, 0},
      {"You've hit your limit · resets 3pm (/etc/localtime)", kJan7, 0},
      {"You've hit your limit · resets 13pm", kJan7, 0},
  };
  for (const auto& c : cases) {
    auto got = LimitIn(c.line, at(c.now));
    EXPECT_TRUE(got.found) << c.line;
    EXPECT_EQ(got.resetsAt, c.want) << c.line;
  }
}

TEST(Stops, LimitLinesAndJudgements) {
  const NowIn now = at(kJan7);
  const std::string screen = "some output\n\n  ⏺ You've hit your limit · resets 3pm\n\n❯ \n";
  struct Case {
    std::string state, source, screen;
    TurnEnd turn;
    Stop want;
  } cases[] = {
      {"idle", "", screen, {}, {"_limit", "You've hit your limit · resets 3pm", kJan7 + 5 * kH}},
      // An answer means the screen is not read for a limit.
      {"idle", "", screen, {true, "done it", "", false}, {"end_turn", "", 0}},
      {"idle",
       "",
       "",
       {true, "x", "Claude usage limit reached|1700000000", false},
       {"_limit", "Claude usage limit reached|1700000000", 1700000000000}},
      {"idle", "", "", {true, "", "  boom\n  at line 2", false}, {"error", "boom", 0}},
      // The limit patterns hold only at the start of a line.
      {"idle",
       "",
       "",
       {true, "", "API Error: usage limit reached", false},
       {"error", "API Error: usage limit reached", 0}},
      {"idle",
       "",
       "",
       {true, "", std::string(200, 'e'), false},
       {"error", std::string(159, 'e') + "…", 0}},
      {"error", "", "", {}, {"error", "", 0}},
      {"idle", "interrupt", "", {}, {"cancelled", "", 0}},
      {"idle", "", "", {true, "", "", true}, {"cancelled", "", 0}},
      {"idle", "hook", "all fine\n❯", {}, {"end_turn", "", 0}},
      {"idle", "", "│ quota exceeded │", {}, {"_limit", "quota exceeded │", 0}},
      {"idle",
       "",
       "you have reached your free quota today",
       {},
       {"_limit", "you have reached your free quota today", 0}},
      {"idle", "", "we said: you've hit your limit", {}, {"end_turn", "", 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JudgeStop(c.state, c.source, c.screen, now, c.turn), c.want) << c.screen;
}

TEST(Stops, TextsAndTimes) {
  EXPECT_EQ(bottomLines("a\n\nb\n  \nc\n", 15), "a\nb\nc");
  EXPECT_EQ(bottomLines("1\n2\n3\n4", 2), "3\n4");
  EXPECT_EQ(bottomLines("", 3), "");
  EXPECT_EQ(firstLineOf("\n  one\ntwo"), "one");
  struct Month {
    std::string word;
    int want;
  } months[] = {{"sep", 9}, {"Sept", 9}, {"september", 9}, {"ma", 0}, {"mar", 3}, {"xyz", 0}};
  for (const auto& m : months) EXPECT_EQ(monthOf(m.word).value_or(0), m.want) << m.word;
  const NowIn now = at(kJan7);
  EXPECT_EQ(ResetsLine(0, now), "");
  EXPECT_EQ(ResetsLine(kJan7 + 2 * kH + 30 * 60000, now), "12:30");
  EXPECT_EQ(ResetsLine(kJan7 + 24 * kH, now), "Jan 8 10:00");
  EXPECT_EQ(ResetsLine(kJan7 - 24 * kH, now), "Jan 6 10:00");
  auto berlin = Zone::Load("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(ResetsLine(kJan7 + 13 * kH + 30 * 60000, NowIn{kJan7, *berlin}), "Jan 8 00:30");
  EXPECT_EQ(berlin->offset(kJan7 / 1000), 3600);
  EXPECT_EQ(berlin->offset(1783000000), 7200);  // July 2026
  for (auto bad : {"", "/etc/passwd", "../x", "Europe/../../etc", "Europe/Ber lin"})
    EXPECT_FALSE(Zone::Load(bad)) << bad;
}

TEST(Stops, StopOfReadsTheScreenOnlyWithoutAnAnswer) {
  struct Case {
    TurnEnd turn;
    std::string source;
    bool captured;
    std::string reason;
  } cases[] = {
      {{}, "", true, "_limit"},
      {{true, "all done", "", false}, "", false, "end_turn"},
      {{true, "all done", "", false}, "interrupt", false, "cancelled"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    std::vector<std::string> ran;
    host->turn = c.turn;
    host->sources["%4"] = c.source;
    host->tmux = [&](const std::vector<std::string>& words) -> base::Result<std::string> {
      ran.push_back(words[0] + " " + words.back());
      return std::string("x\n● Claude usage limit reached|1700000000\n\n❯\n");
    };
    Adopter a(FakeHost::Options(host));
    Stop got = a.stopOf(base::Background(), "%4", "idle");
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(!ran.empty(), c.captured);
    if (c.captured) {
      EXPECT_EQ(ran, std::vector<std::string>{"capture-pane %4"});
      EXPECT_EQ(got.resetsAt, 1700000000000);
    }
  }
}

}  // namespace
}  // namespace qv::orch
