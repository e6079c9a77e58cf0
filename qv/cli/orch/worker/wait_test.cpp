/*
 * Checks the parts of the wait that need no live panes: the duration and flag parsers, the loop's
 * order of tests, the reading of stops from run logs, and the notes behind a row. Rows are built
 * from JSON so that a case names only the fields it is about. The loop gets a fake poll, and the
 * log tests write real events under a temporary home directory.
 */
#include "qv/cli/orch/worker/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/testing.h"
#include "qv/orch/events.h"

namespace qv::cli {
namespace {

using json = nlohmann::json;
using namespace std::chrono;
using base::wire::WorkerListRow;
using base::wire::WorkerWaitRow;

// The rows as the cases spell them: their keys, and a list row's own
// "_inRun" beside them.
WorkerWaitRow waitRow(const json& j) {
  return base::records::read<WorkerWaitRow>(j).value();
}
// inRun is set by hand after the read, which is why the cases spell it with a key of its own.
WorkerListRow listRow(const json& j) {
  WorkerListRow r = base::records::read<WorkerListRow>(j).value();
  r.inRun = j.value("_inRun", "");
  return r;
}
// A row's id and why it stopped.
json stopOf(const WorkerWaitRow& r) {
  // The cast to the base class leaves out the row's other fields, such as its status, so the
  // comparisons below cover the stop alone.
  json j = base::records::write<json>(static_cast<const base::wire::WorkerStop&>(r));
  j["id"] = r.id;
  return j;
}

TEST(ParseDuration, Forms) {
  struct Case {
    const char* text;
    std::optional<nanoseconds> want;
  };
  // "1.5h" is (1 + 0.5) * 3600e9 = 5.4e12 ns, or 90 minutes. "1m x" shows that a good first part
  // does not save the text: the second round meets a space where a digit must be.
  const Case cases[] = {
      {"90s", seconds(90)},         {"1.5h", minutes(90)},      {"2h45m", hours(2) + minutes(45)},
      {"0", nanoseconds(0)},        {"-3m", -minutes(3)},       {"+1s", seconds(1)},
      {"300ms", milliseconds(300)}, {"5us", microseconds(5)},   {"5\xc2\xb5s", microseconds(5)},
      {"7ns", nanoseconds(7)},      {".5s", milliseconds(500)}, {"1.s", seconds(1)},
      {"", std::nullopt},           {"15", std::nullopt},       {"m", std::nullopt},
      {"1x", std::nullopt},         {"1m x", std::nullopt},     {".s", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.want) << c.text;
}

TEST(WaitStates, DefaultForAndBrief) {
  using S = std::set<std::string>;
  EXPECT_EQ(waitStates({"worker", "wait"}), (S{"done", "waiting", "idle", "exited"}));
  // The blank after the comma is trimmed, and "exited" is there though it was not asked for.
  EXPECT_EQ(waitStates({"worker", "wait", "--for", "done, idle"}), (S{"done", "idle", "exited"}));
  EXPECT_EQ(waitStates({"worker", "wait", "--for"}), (S{"done", "waiting", "idle", "exited"}));
  EXPECT_EQ(waitStates({"worker", "wait", "--for", "done", "--brief"}),
            (S{"brief", "no-brief", "exited"}));
}

TEST(WaitLoop, MetBeforeDeadlineBeforeCheckIn) {
  auto rowsOf = [](std::vector<std::string> statuses) {
    std::vector<WorkerWaitRow> rows;
    for (auto& s : statuses) rows.push_back(waitRow({{"status", s}}));
    return rows;
  };
  const std::set<std::string> states = {"done", "exited"};
  // A full second back, so that the loop's strict comparison with the deadline holds on the first
  // pass.
  const auto past = system_clock::now() - seconds(1);
  const auto future = system_clock::now() + hours(1);
  struct Case {
    const char* what;
    std::vector<std::string> statuses;
    bool any;
    system_clock::time_point deadline;
    std::optional<system_clock::time_point> checkIn;
    WaitEnd want;
  };
  // The first and third cases have both times past and differ only in their rows, which shows that
  // met beats the deadline and the deadline beats the check-in.
  const Case cases[] = {
      {"all reached", {"done", "exited"}, false, past, past, WaitEnd::met},
      {"one of three with --any", {"working", "done", "working"}, true, future, {}, WaitEnd::met},
      {"not all: the deadline", {"working", "done"}, false, past, past, WaitEnd::timedOut},
      {"then the check-in", {"working"}, false, future, past, WaitEnd::checkedIn},
  };
  for (const auto& c : cases) {
    auto [rows, end] = waitLoop(states, c.any, c.deadline, c.checkIn, milliseconds(1),
                                [&] { return rowsOf(c.statuses); });
    EXPECT_EQ(end, c.want) << c.what;
    EXPECT_EQ(rows.size(), c.statuses.size()) << c.what;
  }
  // Polls again until a worker gets there.
  int passes = 0;
  // Passes one and two give "working" and are each followed by a sleep of 1 ms; the third gives
  // "done", so exactly three polls are expected.
  auto [rows, end] = waitLoop(states, false, future, {}, milliseconds(1),
                              [&] { return rowsOf({++passes < 3 ? "working" : "done"}); });
  EXPECT_EQ(end, WaitEnd::met);
  EXPECT_EQ(passes, 3);
}

// Points QUORVEL_HOME at a fresh directory for each test, so the events of one test are not found
// by the next. TearDown unsets the variable and does not bring back an earlier value.
struct Home : ::testing::Test {
  base::testing::TempDir home;
  void SetUp() override { ::setenv("QUORVEL_HOME", home.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("QUORVEL_HOME"); }
  // Appends one event, so the order of the calls is the order of the log, the newest last. A
  // failed ASSERT_TRUE leaves only this helper; the test that called it goes on, marked as failed.
  void put(const std::string& run, const std::string& kind, const std::string& from,
           const std::string& to, const std::string& reason = "", const std::string& why = "",
           int64_t resets = 0) {
    orch::Event e;
    e.Run = run, e.Kind = kind, e.From = from, e.To = to, e.StopReason = reason, e.Why = why;
    e.ResetsAt = resets;
    ASSERT_TRUE(orch::AppendEvent(e));
  }
};
using StopRow = Home;

// Run b, read from its end, settles %3 by its "done" and %2 by the "send", and reading stops
// there: the older "cancelled" and "boom" are not reached.
TEST_F(StopRow, TheLastIdleOfTheWorkerUnlessWorkCameAfter) {
  const std::string a = "r-0000000a", b = "r-0000000b";
  put(a, "idle", "%2", "", "_limit", "hit", 1234);
  put(a, "idle", "%9", "", "error");  // another worker's
  put(b, "idle", "%2", "", "error", "boom");
  put(b, "send", "%1", "%2");  // work after the stop clears it
  put(b, "idle", "%3", "", "cancelled");
  put(b, "done", "%3", "");

  StopLogs logs({"%2", "%3"});
  WorkerWaitRow row = waitRow({{"id", "%2"}});
  // Run b has no standing stop for %2, so the search goes on to run a, passes over the event of %9
  // and finds "_limit".
  logs.fill(row, "%2", {b, a});
  EXPECT_EQ(stopOf(row),
            (json{{"id", "%2"}, {"stopReason", "_limit"}, {"stopWhy", "hit"}, {"resetsAt", 1234}}));
  row = waitRow({{"id", "%2"}});
  logs.fill(row, "%2", {b});
  EXPECT_EQ(stopOf(row), (json{{"id", "%2"}}));
  row = waitRow({{"id", "%3"}});
  // The empty run and the repeated one are skipped without harm.
  logs.fill(row, "%3", {b, "", b});
  EXPECT_EQ(stopOf(row), (json{{"id", "%3"}}));

  // Both rows name the same worker, and run a holds a stop for it, yet only the idle row may
  // receive it.
  std::vector<WorkerListRow> rows = {
      listRow({{"id", "%2"}, {"status", "idle"}, {"_inRun", a}, {"run", b}}),
      listRow({{"id", "%2"}, {"status", "working"}, {"run", a}})};
  stopRows(rows);
  EXPECT_EQ(rows[0].stopReason, "_limit");
  EXPECT_EQ(rows[1].stopReason, "");
}

TEST(WaitNotes, IdleAndCheckIn) {
  // 2026-03-14 09:05:07 UTC.
  const orch::NowIn now{1'773'479'107'000, orch::Zone::UTC()};
  struct Case {
    json row;
    std::string want;
  };
  // A reset one hour ahead falls on the same day and prints as a time alone; two days ahead the
  // date comes with it. With no reset time the "until" is dropped.
  const Case cases[] = {
      {{{"id", "%4"}, {"stopReason", "error"}}, "  (stopped on an error: qv worker read %4)"},
      {{{"id", "%4"}, {"stopReason", "_limit"}, {"resetsAt", now.ms + 3'600'000}},
       "  (at its usage limit until 10:05: nothing to read)"},
      {{{"id", "%4"}, {"stopReason", "_limit"}, {"resetsAt", now.ms + 2 * 86'400'000}},
       "  (at its usage limit until Mar 16 09:05: nothing to read)"},
      {{{"id", "%4"}, {"stopReason", "_limit"}}, "  (at its usage limit: nothing to read)"},
      {{{"id", "%4"}, {"stopReason", "cancelled"}},
       "  (interrupted at its pane: qv worker read %4)"},
      {{{"id", "%4"}}, "  (ended its turn without qv worker done: qv worker read %4)"},
  };
  for (const auto& c : cases) EXPECT_EQ(idleNote(waitRow(c.row), now), c.want) << c.row.dump();

  // The 400 ms are rounded away. Further down, 3725 s splits into 3600 + 120 + 5, hence 1h2m5s.
  EXPECT_EQ(checkInNote(waitRow({{"forMs", 45'400}})), "  (for 45s)");
  EXPECT_EQ(checkInNote(waitRow({{"forMs", 180'000}, {"title", "Fixing"}})),
            "  (for 3m0s)  Fixing");
  EXPECT_EQ(checkInNote(waitRow({{"forMs", 3'725'000}})), "  (for 1h2m5s)");
  EXPECT_EQ(checkInNote(waitRow({{"title", "t"}})), "  t");
}

}  // namespace
}  // namespace qv::cli
