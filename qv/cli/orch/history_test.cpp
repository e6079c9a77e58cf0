/*
 * Checks the rows and headers of the text form and the way events are picked from several runs.
 * The HistoryText tests build events in memory and compare the text from historyText, with both
 * the process zone and the NowIn zone set to UTC so that the times are exact. The HistoryEvents
 * test goes through the store instead: it appends events under a temporary home and reads them
 * back with historyEvents.
 */
#include "qv/cli/orch/history.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/testing.h"
#include "qv/orch/store.h"

namespace qv::cli {
namespace {

// 2026-03-14 09:05:07 UTC.
constexpr int64_t kT = 1'773'479'107'000;

// Fields not set here keep their defaults, so OK is empty and the label carries no failure mark
// unless a test sets it.
orch::Event ev(std::string run, std::string kind, int64_t ts) {
  orch::Event e;
  e.Run = std::move(run);
  e.Kind = std::move(kind);
  e.TS = ts;
  return e;
}

// Row times come from localtime_r, which follows the zone of the process. Without this the
// expected "09:05:07" would hold only on a machine that runs in UTC.
struct UTC : ::testing::Test {
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
using HistoryText = UTC;

TEST_F(HistoryText, RowsOfEveryKind) {
  // The zone given here serves the reset time of an idle row; the time at the head of a row does
  // not use it.
  const orch::NowIn now{kT, orch::Zone::UTC()};
  struct Case {
    const char* what;
    orch::Event e;
    std::string row;  // the row after the time and two spaces
  };
  // Takes the event by value, lets the function fill it and returns it, so that each case can be
  // written as one expression in the table.
  auto with = [](orch::Event e, auto f) {
    f(e);
    return e;
  };
  // Labels are padded to nine characters and followed by one space. A row without a recipient has
  // three spaces after the arrow: one before the empty side and two before the text.
  const std::vector<Case> cases = {
      {"start with names",
       with(ev("r-0000abcd", "start", kT),
            [](auto& e) {
              e.From = "%1", e.FromName = "coordinator", e.To = "%2", e.ToName = "fix";
              e.Title = "Fix it";
            }),
       "start     coordinator %1 → fix %2  Fix it"},
      {"a failed send with its reason in front",
       with(ev("r-0000abcd", "send", kT),
            [](auto& e) { e.From = "%1", e.To = "%2", e.Title = "t", e.OK = false, e.Why = "w"; }),
       "send ✗    coordinator %1 → fix %2  w  t"},
      {"told never carries the mark, shows its text",
       with(ev("r-0000abcd", "delivered", kT),
            [](auto& e) { e.From = "%1", e.To = "%2", e.Text = "typed", e.OK = false; }),
       "told      coordinator %1 → fix %2  typed"},
      {"idle on an error keeps why behind",
       with(ev("r-0000abcd", "idle", kT),
            [](auto& e) { e.From = "%2", e.StopReason = "error", e.Why = "x"; }),
       "idle      fix %2 →   stopped on an error: x"},
      {"idle at the limit with today's reset",
       with(ev("r-0000abcd", "idle", kT),
            [](auto& e) { e.From = "%2", e.StopReason = "_limit", e.ResetsAt = kT + 3600'000; }),
       "idle      fix %2 →   stopped at its usage limit until 10:05"},
      {"idle interrupted",
       with(ev("r-0000abcd", "idle", kT),
            [](auto& e) { e.From = "%2", e.StopReason = "cancelled"; }),
       "idle      fix %2 →   was interrupted at its pane"},
      {"idle, plain end of turn",
       with(ev("r-0000abcd", "idle", kT),
            [](auto& e) { e.From = "%2", e.StopReason = "end_turn"; }),
       "idle      fix %2 →   ended its turn without qv worker done"},
      {"no sides: the sender is `by`",
       with(ev("r-0000abcd", "about", kT), [](auto& e) { e.By = "app", e.Title = "role"; }),
       "about     app →   role"},
      {"a remote pane without a name",
       with(ev("r-0000abcd", "done", kT), [](auto& e) { e.From = "m1/%4", e.Title = "ok"; }),
       "done      m1/%4 →   ok"},
  };
  // Each row among a start that names the panes, so the table fills names.
  for (const auto& c : cases) {
    // The first event names %1 and %2, so a case that gives only those panes still shows
    // "coordinator" and "fix". The pane m1/%4 is a different key in the table of names and stays
    // bare.
    std::vector<orch::Event> events = {cases[0].e, c.e};
    std::string text = historyText(
        events, [](const std::string&) { return "obj"; }, now);
    // Both events belong to one run, so a single header is expected above the two rows.
    EXPECT_EQ(text, "  r-0000abcd  obj\n  03-14 09:05:07  " + cases[0].row +
                        "\n  03-14 09:05:07  " + c.row + "\n")
        << c.what;
  }
}

TEST_F(HistoryText, HeaderAgainWhenTheRunChangesAndNothingYet) {
  const orch::NowIn now{kT, orch::Zone::UTC()};
  EXPECT_EQ(historyText(
                {}, [](const std::string&) { return ""; }, now),
            "  nothing yet\n");
  // The first run comes back after the second, and its header must be printed again, because a
  // header depends only on the run of the row before.
  std::vector<orch::Event> events = {ev("r-0000000a", "send", kT), ev("r-0000000b", "send", kT),
                                     ev("r-0000000a", "send", kT)};
  std::string text = historyText(
      events, [](const std::string& r) { return "of " + r; }, now);
  EXPECT_EQ(text,
            "  r-0000000a  of r-0000000a\n  03-14 09:05:07  send       →   \n"
            "  r-0000000b  of r-0000000b\n  03-14 09:05:07  send       →   \n"
            "  r-0000000a  of r-0000000a\n  03-14 09:05:07  send       →   \n");
}

TEST_F(HistoryText, ControlCharactersFromAgentsAreDropped) {
  const orch::NowIn now{kT, orch::Zone::UTC()};
  auto e = ev("r-0000abcd", "send", kT);
  // The escape byte followed by "[2J" clears a terminal's screen. The check is for the escape byte
  // alone, without which the rest is plain text.
  e.Title = "a\x1b[2Jb";
  std::string text = historyText(
      {e}, [](const std::string&) { return ""; }, now);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(HistoryEvents, SortedStablyAndCutToTheNewest) {
  base::testing::TempDir home;
  ::setenv("QUORVEL_HOME", home.path().c_str(), 1);
  // ASSERT_TRUE returns from the function it stands in, here the lambda, so a failed append is
  // reported but does not end the test itself.
  auto put = [](const char* run, int64_t ts, const char* title) {
    orch::Event e;
    e.Run = run, e.Kind = "send", e.TS = ts, e.Title = title;
    ASSERT_TRUE(orch::AppendEvent(e));
  };
  // The events are appended out of time order on purpose: reading the files one after the other
  // would give a20 before a10.
  put("r-0000000a", 20, "a20");
  put("r-0000000a", 10, "a10");
  put("r-0000000b", 20, "b20");
  put("r-0000000b", 5, "b5");
  auto titles = [](const std::vector<orch::Event>& events) {
    std::string out;
    for (const auto& e : events) out += e.Title + " ";
    return out;
  };
  // a20 and b20 share a time, so their order follows the order of the runs; the next line swaps
  // the runs and the two change places.
  EXPECT_EQ(titles(historyEvents({"r-0000000a", "r-0000000b"}, 50)), "b5 a10 a20 b20 ");
  EXPECT_EQ(titles(historyEvents({"r-0000000b", "r-0000000a"}, 50)), "b5 a10 b20 a20 ");
  // The two newest of all four events remain, one from each run, which shows that the limit is not
  // applied run by run.
  EXPECT_EQ(titles(historyEvents({"r-0000000a", "r-0000000b"}, 2)), "a20 b20 ");
  // An id that names no run gives an empty list and no failure.
  EXPECT_EQ(titles(historyEvents({"not-a-run"}, 2)), "");
  ::unsetenv("QUORVEL_HOME");
}

}  // namespace
}  // namespace qv::cli
