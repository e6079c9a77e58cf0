// The pure rules of the status bar and its pop-up: usage levels and the
// texts of plan-limit windows, the usage guard's item, and the memory
// figures of a machine (this one from its metrics, another from the
// control plane's summary). No state, no drawing: every function is a
// table row of the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/machine.h"
#include "desktop/records/metrics.h"
#include "desktop/records/usage.h"

namespace desktop::status {

// The report's first and second alert levels: 80 and 95 unless it names
// them.
struct UsageLevels {
  double first = 80;
  double second = 95;
};
UsageLevels usage_levels(const std::vector<double>& levels);
// 2 at or above the second level, 1 at or above the first, else 0 (also
// for a percent that is not a number).
int usage_level(double pct, const std::vector<double>& levels);
// "resets in 12 min", "resets in 5 h", "resets in 3 days"; none without a
// reset time. A reset in the past is "resets in 0 min".
std::optional<std::string> reset_text(int64_t resets_at, int64_t now_ms);
// "Claude", "Codex", "Gemini", "opencode"; any other key with its first
// character upper-cased.
std::string usage_agent_title(std::string_view agent);
// Clamped to 0-100; not a number stays so.
double clamp_pct(double pct);
// A whole percent, a tie to the even number: "42%".
std::string pct_text(double pct);
// Agents with a chip: state "ok" and at least one window.
bool shows_usage(const records::UsageAgent& a);
// The highest clamped percent of all the agent's windows; 0 without one.
double agent_max_pct(const records::UsageAgent& a);
// The chip's tooltip: the title (" · plan"), then per shown window
// "5h 30% used, resets in 2 h".
std::string chip_tooltip(const records::UsageAgent& a, int64_t now_ms);
// The pop-up's window tooltip: "Claude 5h · 99% used · max · resets in 2 h".
std::string popup_window_tooltip(const records::UsageAgent& a, const records::UsageWindow& w,
                                 int64_t now_ms);
inline constexpr size_t kShownWindows = 3;

// The guard item of the bar.
enum class GuardState { Plain, Warn, Stop };
struct GuardItem {
  std::string label;
  GuardState state = GuardState::Plain;
};
GuardItem guard_item(const records::Guard& g);
std::string guard_tooltip(const records::Guard& g);

// Memory of the last sample, the pressure level and the swap sparkline.
struct MemoryPoint {
  float x = 0;  // 1 at the newest sample
  bool has_value = false;
  float swap_pct = 0;
  bool operator==(const MemoryPoint&) const = default;
};
struct MemorySummary {
  std::optional<double> mem_pct;
  std::optional<double> swap_pct;
  std::vector<MemoryPoint> points;
  bool no_swap = false;
  uint8_t level = 255;  // 0 normal, 1 low, 2 critical, 255 none
};
MemorySummary summarize_metrics(const records::Metrics& m);

enum class MemLevel { Unknown, Ok, Warn, Critical };
struct MemoryFigures {
  std::optional<double> mem_pct;
  std::optional<double> swap_pct;
  std::vector<MemoryPoint> points;
  bool no_swap = false;
  MemLevel level = MemLevel::Unknown;
  bool operator==(const MemoryFigures&) const = default;
};
// None when neither percent is known.
std::optional<MemoryFigures> memory_figures_of_metrics(const records::Metrics& m);
// Another machine's, from the control plane's summary and its level text.
MemoryFigures machine_memory_figures(const records::MachineMetrics& m, std::string_view level);
// "mem 42%", "swap 3%" or "no swap", joined with " · ".
std::string memory_text(const MemoryFigures& f);

}  // namespace desktop::status
