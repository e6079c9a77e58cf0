// The status bar's rules: usage levels and texts, the guard item, the
// memory figures of this machine and of another, each rule's edge cases
// as rows of one table.
#include "desktop/status/usage_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/settings/usage_guard.h"

namespace desktop::status {
namespace {

using records::GuardAgent;
using records::UsageWindow;

TEST(UsageRules, LevelsOfAPercentage) {
  struct Row {
    double pct;
    std::vector<double> levels;
    int level;
  } rows[] = {
      {79.9, {}, 0},     {80, {}, 1},   {94.9, {}, 1},      {95, {}, 2},
      {49, {50}, 0},     {50, {50}, 1}, {95, {50}, 2},      {94, {50}, 1},
      {70, {60, 70}, 2}, {NAN, {}, 0},  {100, {80, 95}, 2}, {-5, {}, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(usage_level(r.pct, r.levels), r.level) << r.pct << " with " << r.levels.size();
}

TEST(UsageRules, ResetTexts) {
  const int64_t now = 1'700'000'000'000;
  struct Row {
    int64_t resets;
    std::optional<std::string> text;
  } rows[] = {
      {0, std::nullopt},
      {-1, std::nullopt},
      {now + 3'599'000, "resets in 59 min"},
      {now + 3'600'000, "resets in 1 h"},
      {now + 172'740'000, "resets in 47 h"},
      {now + 172'800'000, "resets in 2 days"},
      {now - 60'000, "resets in 0 min"},
  };
  for (const auto& r : rows) EXPECT_EQ(reset_text(r.resets, now), r.text) << r.resets - now;
  EXPECT_EQ(reset_text(5000, -1), "resets in 0 min") << "a clock before 1970 leaves no time";
}

TEST(UsageRules, TitlesAndShortNames) {
  for (auto [key, title] :
       std::vector<std::pair<std::string, std::string>>{{"claude", "Claude"},
                                                        {"codex", "Codex"},
                                                        {"gemini", "Gemini"},
                                                        {"opencode", "opencode"},
                                                        {"qwen", "Qwen"},
                                                        {"Claude", "Claude"},
                                                        {"", ""},
                                                        {"ßeta", "SSeta"},
                                                        {"élan", "Élan"}})
    EXPECT_EQ(usage_agent_title(key), title) << key;

  struct Row {
    UsageWindow w;
    std::string label;
  } rows[] = {
      {{.id = "x", .label = "Opus", .minutes = 10080}, "Opus"},
      {{.id = "x", .kind = "weekly"}, "week"},
      {{.id = "x", .kind = "session", .minutes = 10080}, "week"},
      {{.id = "x", .minutes = 300}, "5h"},
      {{.id = "x", .minutes = 1440}, "1d"},
      {{.id = "x", .minutes = 2880}, "2d"},
      {{.id = "x", .minutes = 90}, "90m"},
      {{.id = "seven_day"}, "seven_day"},
  };
  for (const auto& r : rows) EXPECT_EQ(settings::usage_window_label(r.w), r.label);

  EXPECT_EQ(settings::agent_display_name("claude"), "Claude");
  EXPECT_EQ(settings::agent_display_name("Claude"), "Claude");
  EXPECT_EQ(settings::agent_display_name("gemini"), "gemini");
}

TEST(UsageRules, PercentagesRoundATieToTheEvenNumber) {
  EXPECT_EQ(pct_text(42.5), "42%");
  EXPECT_EQ(pct_text(43.5), "44%");
  EXPECT_EQ(pct_text(120), "100%");
  EXPECT_EQ(pct_text(-5), "0%");
  EXPECT_EQ(pct_text(NAN), "0%");
  MemoryFigures f;
  f.mem_pct = 42.5;
  EXPECT_EQ(memory_text(f), "mem 42%");
  f.no_swap = true;
  EXPECT_EQ(memory_text(f), "mem 42% · no swap");
  f.swap_pct = 3.2;
  EXPECT_EQ(memory_text(f), "mem 42% · swap 3%");
}

TEST(UsageRules, AChipsBarTakesTheHighestOfAllWindows) {
  records::UsageAgent a{.agent = "claude", .state = "ok", .plan = "max"};
  for (double pct : {30.0, 97.0, 10.0, 99.5})
    a.windows.push_back({.id = "w", .minutes = 300, .usedPercent = pct});
  EXPECT_DOUBLE_EQ(agent_max_pct(a), 99.5) << "the fourth window is not shown but counts";
  a.windows[3].usedPercent = NAN;
  EXPECT_DOUBLE_EQ(agent_max_pct(a), 97);
  EXPECT_TRUE(shows_usage(a));
  EXPECT_FALSE(shows_usage({.agent = "codex", .state = "setup", .windows = a.windows}));
  EXPECT_FALSE(shows_usage({.agent = "codex", .state = "ok"}));
  const int64_t now = 1'000'000'000'000;
  a.windows.resize(2);
  a.windows[0].resetsAt = now + 2 * 3'600'000;
  EXPECT_EQ(chip_tooltip(a, now), "Claude · max\n5h 30% used, resets in 2 h\n5h 97% used");
  EXPECT_EQ(
      popup_window_tooltip(
          a, {.id = "w", .minutes = 300, .usedPercent = 99, .resetsAt = now + 2 * 3'600'000}, now),
      "Claude 5h · 99% used · max · resets in 2 h");
}

GuardAgent agent(std::string name, std::string state, std::optional<double> left,
                 bool guarded = true, std::string profile = "") {
  return GuardAgent{.agent = std::move(name),
                    .profile = std::move(profile),
                    .state = std::move(state),
                    .left = left,
                    .guarded = guarded};
}

TEST(UsageRules, TheGuardItemsLabel) {
  struct Row {
    std::vector<GuardAgent> agents;
    std::string label;
    GuardState state;
  } rows[] = {
      {{}, "guard: nothing guarded", GuardState::Warn},
      {{agent("claude", "go", 0.4, false)}, "guard: nothing guarded", GuardState::Warn},
      {{agent("claude", "nodata", std::nullopt)}, "guard: no data", GuardState::Warn},
      {{agent("claude", "go", 0.4), agent("codex", "go", 0.25), agent("kimi", "nodata", {})},
       "guard 25% · no data",
       GuardState::Warn},
      {{agent("claude", "go", 0.4), agent("codex", "go", std::nullopt)},
       "guard 40%",
       GuardState::Plain},
      {{agent("claude", "go", 0.4), agent("claude", "stop", 0.05, true, "work")},
       "guard: stop · Claude (work) 5% left",
       GuardState::Stop},
      {{agent("codex", "stop", std::nullopt)}, "guard: stop · Codex 0% left", GuardState::Stop},
      {{agent("claude", "go", 0.125)}, "guard 13%", GuardState::Plain},
  };
  for (const auto& r : rows) {
    GuardItem item = guard_item({.on = true, .agents = r.agents});
    EXPECT_EQ(item.label, r.label);
    EXPECT_EQ(item.state, r.state) << r.label;
  }
}

TEST(UsageRules, TheGuardItemsTooltip) {
  auto stop = agent("claude", "stop", 0.05, true, "work");
  stop.reason = "the week runs out first";
  auto open = agent("codex", "go", 0.4, false);
  open.timeLeft = 0.5;
  records::Guard g{.on = true, .agents = {stop, open}};
  EXPECT_EQ(guard_tooltip(g),
            "Usage guard on: a loop is stopped when the weekly limit runs faster than the week.\n"
            "Claude (work): would stop. the week runs out first\n"
            "Codex: goes on, 40% of the week left with 50% of its time. Codex does not stop for a "
            "Stop hook: not guarded\n"
            "Settings turns it off.");
  EXPECT_EQ(guard_tooltip({.on = true}),
            "Usage guard on: a loop is stopped when the weekly limit runs faster than the week.\n"
            "Settings turns it off.");
}

TEST(UsageRules, GuardLines) {
  auto stop = agent("claude", "stop", 0.05, true, "work");
  stop.reason = "the week runs out first";
  EXPECT_EQ(settings::usage_guard_line(stop), "Claude (work): would stop. the week runs out first");
  EXPECT_EQ(settings::usage_guard_line(agent("codex", "nodata", {})),
            "Codex: no data (no reading), a loop goes on");
  auto go = agent("claude", "go", 0.4, false);
  go.timeLeft = 0.555;
  EXPECT_EQ(settings::usage_guard_line(go),
            "Claude: goes on, 40% of the week left with 56% of its time. Claude does not stop for "
            "a Stop hook: not guarded");
  EXPECT_EQ(settings::round_away(42.5), 43);
  EXPECT_EQ(settings::round_away(NAN), 0);
  EXPECT_EQ(settings::round_away(1e300), INT64_MAX);
}

records::Sample sample(int64_t at, std::optional<double> mem, std::optional<double> swap,
                       std::optional<double> swap_total = std::nullopt) {
  records::Sample s;
  s.at = at;
  s.memUsed = mem;
  s.swapUsed = swap;
  s.swapTotal = swap_total;
  return s;
}

records::Metrics metrics(std::optional<double> mem_total, std::optional<double> swap_total,
                         std::vector<records::Sample> samples, uint64_t window = 600000) {
  records::Metrics m;
  m.machine.memTotal = mem_total;
  m.machine.swapTotal = swap_total;
  m.window = window;
  m.samples = std::move(samples);
  return m;
}

TEST(UsageRules, MemoryLevelsAndTheHigherWins) {
  struct Row {
    double free_share, swap_share;
    uint8_t level;
  } rows[] = {
      {0.04, 0, 2},   {0.041, 0, 1},  {0.10, 0, 1},   {0.11, 0, 0},
      {0.5, 0.75, 1}, {0.5, 0.92, 2}, {0.5, 0.74, 0}, {0.05, 0.8, 1},
      {0.03, 0.1, 2}, {0.5, 0.95, 2}, {-0.5, 0, 2},
  };
  for (const auto& r : rows) {
    auto m = metrics(100, 100, {sample(1, 100 - r.free_share * 100, r.swap_share * 100)});
    EXPECT_EQ(summarize_metrics(m).level, r.level) << r.free_share << " free, " << r.swap_share;
  }
  EXPECT_EQ(summarize_metrics(metrics(std::nullopt, std::nullopt, {sample(1, 5, 5)})).level, 255);
  EXPECT_EQ(summarize_metrics(metrics(100, std::nullopt, {sample(1, 50, 9.5, 10)})).level, 2)
      << "the sample's own swap total";
  EXPECT_EQ(summarize_metrics(metrics(std::nullopt, 100, {sample(1, 5, 80)})).level, 1)
      << "the swap level alone";
}

TEST(UsageRules, SummaryEdgeCases) {
  MemorySummary none = summarize_metrics(metrics(100, 100, {}));
  EXPECT_FALSE(none.mem_pct);
  EXPECT_FALSE(none.swap_pct);
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.level, 255);
  EXPECT_FALSE(memory_figures_of_metrics(metrics(100, 100, {})));

  MemorySummary over = summarize_metrics(metrics(100, 0, {sample(1000, 150, std::nullopt)}));
  EXPECT_EQ(over.mem_pct, 100);
  EXPECT_TRUE(over.no_swap);

  // The window's span: a sample a full window back is at 0, older ones below.
  auto m = metrics(
      100, 100,
      {sample(0, 1, 10), sample(400, 1, std::nullopt), sample(600, 1, 20), sample(1000, 1, 30)},
      1000);
  m.samples.insert(m.samples.begin(), sample(-500, 1, 1));
  MemorySummary s = summarize_metrics(m);
  ASSERT_EQ(s.points.size(), 5u);
  EXPECT_FLOAT_EQ(s.points[0].x, -0.5f);
  EXPECT_FLOAT_EQ(s.points[1].x, 0.f);
  EXPECT_FALSE(s.points[2].has_value);
  EXPECT_FLOAT_EQ(s.points[3].x, 0.6f);
  EXPECT_FLOAT_EQ(s.points[3].swap_pct, 20.f);
  EXPECT_FLOAT_EQ(s.points[4].x, 1.f);

  // A window of 0 counts as 1.
  MemorySummary zero = summarize_metrics(metrics(100, 100, {sample(9, 1, 1), sample(10, 1, 1)}, 0));
  EXPECT_FLOAT_EQ(zero.points[0].x, 0.f);
}

TEST(UsageRules, AnotherMachinesFigures) {
  records::MachineMetrics mm;
  mm.latest = {.at = 1000, .memUsed = 50, .memTotal = 200, .swapUsed = 1, .swapTotal = 0};
  mm.series = {{.at = 0, .swapPct = 5}, {.at = 1000}};
  mm.window = 1;
  MemoryFigures f = machine_memory_figures(mm, "warn");
  EXPECT_EQ(f.mem_pct, 25);
  EXPECT_FALSE(f.swap_pct);
  EXPECT_TRUE(f.no_swap);
  EXPECT_EQ(f.level, MemLevel::Warn);
  ASSERT_EQ(f.points.size(), 2u);
  EXPECT_FLOAT_EQ(f.points[0].x, -999.f) << "a window below 2 spans 1";
  EXPECT_TRUE(f.points[0].has_value);
  EXPECT_FALSE(f.points[1].has_value);
  EXPECT_EQ(machine_memory_figures(mm, "bad").level, MemLevel::Unknown);
}

}  // namespace
}  // namespace desktop::status
