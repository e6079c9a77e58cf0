// The metrics view's pure rules: time labels (a sample in the same second
// as the one kept before it gives no point), sizes, the three captions and
// the series' values, each rule's edge cases as rows.
#include "desktop/status/metrics_rules.h"

#include <gtest/gtest.h>

namespace desktop::status {
namespace {

using records::Metrics;
using records::Sample;

// The rules divide by binary units though they print MB and GB, so the expected figures are built
// from 1024 * 1024 and 1024 times that.
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// The times are milliseconds, kept holds the indexes of the samples that give a point, and labels
// has one text for each kept index. An age is cut down to whole seconds: in {0, 61'000, 121'999}
// the ages 121.999 s and 60.999 s become -2:01 and -1:00.
TEST(MetricsRules, TimeLabelsSkipTheSameSecond) {
  struct Row {
    std::vector<int64_t> at;
    std::vector<size_t> kept;
    std::vector<std::string> labels;
  } rows[] = {
      {{}, {}, {}},
      {{5000}, {0}, {"-0:00"}},
      {{0, 600'000}, {0, 1}, {"-10:00", "-0:00"}},
      {{0, 61'000, 121'999}, {0, 1, 2}, {"-2:01", "-1:00", "-0:00"}},
      // 1.5 s and 1.2 s back are both one second back: the second gives no
      // point; so is 0.5 s back beside the newest.
      {{8500, 8800, 9500, 10'000}, {0, 2}, {"-0:01", "-0:00"}},
      // A sample newer than the last one counts as 0 s back.
      {{1000, 9000, 3000}, {0, 1}, {"-0:02", "-0:00"}},
      {{-120'000, 0}, {0, 1}, {"-2:00", "-0:00"}},
  };
  for (const auto& r : rows) {
    std::vector<Sample> samples;
    for (int64_t at : r.at) samples.push_back(Sample{.at = at});
    ChartAxis axis = chart_axis(samples);
    EXPECT_EQ(axis.kept, r.kept) << r.at.size() << " samples";
    EXPECT_EQ(axis.labels, r.labels) << r.at.size() << " samples";
  }
}

// The unit changes at exactly 1 GiB. One byte less is still written in whole MB and rounds up to
// 1024 MB; from 1 GiB on the text is in GB with one decimal.
TEST(MetricsRules, Sizes) {
  struct Row {
    double bytes;
    std::string text;
  } rows[] = {
      {0, "0 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1.0 GB"},
      {512 * kMiB, "512 MB"},
      {1.5 * kGiB, "1.5 GB"},
      {16 * kGiB, "16.0 GB"},
  };
  for (const auto& r : rows) EXPECT_EQ(size_text(r.bytes), r.text) << r.bytes;
}

// Puts an older sample 5 s before the one under test, with one byte of memory and swap in use. A
// caption that read the wrong sample would say 0 MB, so the rows also prove that the newest sample
// counts.
Metrics reply(Sample newest, records::MetricsMachine machine = {}) {
  Metrics m;
  m.machine = std::move(machine);
  m.samples = {Sample{.at = newest.at - 5000, .memUsed = 1, .swapUsed = 1}, newest};
  return m;
}

// Rows leave out one figure or another to show what a caption does without it: a part about qv
// disappears, a missing load or CPU figure becomes a dash, and a missing total makes the caption
// "not readable here". A swap total of 0 differs from an absent one and reads "no swap". 1.25 is
// exact in binary, so rounding it to one decimal goes to the even digit, 1.2%.
TEST(MetricsRules, Captions) {
  const records::MetricsMachine box{
      .os = "linux", .cpus = 8, .memTotal = 16 * kGiB, .swapTotal = 2 * kGiB};
  struct Row {
    std::string what;
    Metrics m;
    std::string memory, swap, cpu;
  } rows[] = {
      {"every figure",
       reply({.at = 10'000,
              .cpu = 40.4,
              .load1 = 0.5,
              .memUsed = 8 * kGiB,
              .swapUsed = kGiB,
              .qvRss = 300 * kMiB,
              .qvProcs = 3,
              .qvCpu = 1.25,
              .qvSelfRss = 100 * kMiB,
              .qvSelfProcs = 2,
              .qvSelfCpu = 0.5},
             box),
       "8.0 GB of 16.0 GB · qv and its terminals 300 MB in 3 processes · qv itself 100 MB in 2",
       "1.0 GB of 2.0 GB · the line is 80%",
       "40% · load 0.50 on 8 cores · qv and its terminals 1.2% · qv itself 0.5%"},
      {"one process, one core, no counts of qv itself",
       reply({.at = 10'000,
              .cpu = 3,
              .load1 = 1.234,
              .memUsed = 8 * kGiB,
              .swapUsed = 0,
              .qvRss = 300 * kMiB,
              .qvProcs = 1,
              .qvSelfRss = 100 * kMiB},
             {.cpus = 1, .memTotal = 16 * kGiB, .swapTotal = 2 * kGiB}),
       "8.0 GB of 16.0 GB · qv and its terminals 300 MB in 1 process · qv itself 100 MB",
       "0 MB of 2.0 GB · the line is 80%", "3% · load 1.23 on 1 core"},
      {"no process count, no core count",
       reply({.at = 10'000, .cpu = 3, .memUsed = kGiB, .qvRss = 300 * kMiB},
             {.memTotal = 16 * kGiB}),
       "1.0 GB of 16.0 GB · qv and its terminals 300 MB", "not readable here", "3% · load \u2014"},
      {"no memory total and no swap total",
       reply({.at = 10'000, .memUsed = kGiB, .swapUsed = kGiB}, {.cpus = 4}), "not readable here",
       "not readable here", "\u2014 · load \u2014 on 4 cores"},
      {"no swap on the machine", reply({.at = 10'000, .swapUsed = 0}, {.swapTotal = 0}),
       "not readable here", "no swap", "\u2014 · load \u2014"},
      {"the newest sample's swap total wins",
       reply({.at = 10'000, .swapUsed = kGiB, .swapTotal = 4 * kGiB}, box), "not readable here",
       "1.0 GB of 4.0 GB · the line is 80%", "\u2014 · load \u2014 on 8 cores"},
      {"a sample's swap total of 0", reply({.at = 10'000, .swapUsed = kGiB, .swapTotal = 0}, box),
       "not readable here", "no swap", "\u2014 · load \u2014 on 8 cores"},
      {"no samples", Metrics{.machine = box}, "not readable here", "not readable here",
       "\u2014 · load \u2014 on 8 cores"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(memory_caption(r.m), r.memory) << r.what;
    EXPECT_EQ(swap_caption(r.m), r.swap) << r.what;
    EXPECT_EQ(cpu_caption(r.m), r.cpu) << r.what;
  }
}

// A missing figure must come out as an empty value and not as 0, and the values must line up with
// axis.kept, not with m.samples.
TEST(MetricsRules, SeriesValuesAndTheLevelWord) {
  Metrics m;
  m.machine = {.memTotal = 200, .swapTotal = 100};
  m.samples = {
      {.at = 0, .cpu = 150, .memUsed = 50, .swapUsed = 10, .qvRss = 20, .qvCpu = 2},
      {.at = 400, .memUsed = 60},  // the same second as the one before: no point
      {.at = 1000, .memUsed = 100, .qvSelfRss = 2, .qvSelfCpu = 0.5},
      {.at = 2500, .cpu = 7, .memUsed = 200, .swapUsed = 50, .swapTotal = 200},
  };
  // Counted back from 2500 the ages are 2.5, 2.1, 1.5 and 0 s, in whole seconds 2, 2, 1 and 0.
  // Index 1 is dropped, and its 60 bytes appear in no series.
  ChartAxis axis = chart_axis(m.samples);
  ASSERT_EQ(axis.kept, (std::vector<size_t>{0, 2, 3}));
  using V = std::vector<std::optional<float>>;
  EXPECT_EQ(series_values(m, axis, MetricsChart::Memory, SeriesKind::Machine), (V{25, 50, 100}));
  EXPECT_EQ(series_values(m, axis, MetricsChart::Memory, SeriesKind::QvTree),
            (V{10, std::nullopt, std::nullopt}));
  EXPECT_EQ(series_values(m, axis, MetricsChart::Memory, SeriesKind::QvSelf),
            (V{std::nullopt, 1, std::nullopt}));
  // The newest sample's swap total is the total of every point.
  EXPECT_EQ(series_values(m, axis, MetricsChart::Swap, SeriesKind::Machine),
            (V{5, std::nullopt, 25}));
  EXPECT_EQ(series_values(m, axis, MetricsChart::Swap, SeriesKind::SwapLine),
            (V{80, std::nullopt, 80}))
      << "the line only where swap has a point";
  EXPECT_EQ(series_values(m, axis, MetricsChart::Cpu, SeriesKind::Machine),
            (V{150, std::nullopt, 7}))
      << "as sent; the chart clamps";
  EXPECT_EQ(series_values(m, axis, MetricsChart::Cpu, SeriesKind::QvSelf),
            (V{std::nullopt, 0.5f, std::nullopt}));

  m.machine.memTotal = 0;
  EXPECT_EQ(series_values(m, axis, MetricsChart::Memory, SeriesKind::Machine),
            (V{std::nullopt, std::nullopt, std::nullopt}))
      << "no total, no memory values";

  // Memory full, swap a quarter: critical; no samples: no word.
  EXPECT_EQ(level_word(Metrics{.machine = {.memTotal = 200}, .samples = m.samples}), "critical");
  m.samples.back().memUsed = 100;
  EXPECT_EQ(level_word(Metrics{.machine = {.memTotal = 200}, .samples = m.samples}), "ok");
  // 185 of 200 is 92.5 %, between the 50 % that is ok and the 100 % that is critical; swap stays
  // at 25 %.
  m.samples.back().memUsed = 185;
  EXPECT_EQ(level_word(Metrics{.machine = {.memTotal = 200}, .samples = m.samples}),
            "low on memory");
  EXPECT_EQ(level_word(Metrics{.machine = {.memTotal = 200}}), std::nullopt);
}

}  // namespace
}  // namespace desktop::status
