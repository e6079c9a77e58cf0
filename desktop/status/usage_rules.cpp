#include "desktop/status/usage_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/agents/kinds.h"
#include "base/runes.h"
#include "desktop/records/unicode_case.h"
#include "desktop/settings/usage_guard.h"

namespace desktop::status {

UsageLevels usage_levels(const std::vector<double>& levels) {
  UsageLevels out;
  if (!levels.empty()) out.first = levels[0];
  if (levels.size() > 1) out.second = levels[1];
  return out;
}

int usage_level(double pct, const std::vector<double>& levels) {
  if (std::isnan(pct)) return 0;
  UsageLevels l = usage_levels(levels);
  if (pct >= l.second) return 2;
  if (pct >= l.first) return 1;
  return 0;
}

std::optional<std::string> reset_text(int64_t resets_at, int64_t now_ms) {
  if (resets_at <= 0) return std::nullopt;
  // A clock before 1970 leaves no time.
  int64_t now = now_ms < 0 ? resets_at : now_ms;
  int64_t left = resets_at - now;
  int64_t minutes = std::max<int64_t>(left / 60000, 0);
  if (left < 3'600'000) return fmt::format("resets in {} min", minutes);
  if (left < 172'800'000) return fmt::format("resets in {} h", minutes / 60);
  return fmt::format("resets in {} days", minutes / 1440);
}

std::string usage_agent_title(std::string_view agent) {
  if (const auto* k = base::agents::byId(agent); k && !k->shortName.empty())
    return std::string(k->shortName);
  if (agent.empty()) return "";
  std::string_view rest = agent;
  base::runes::Rune r = base::runes::decode(rest);
  return records::unicode_upper(agent.substr(0, r.len)) + std::string(agent.substr(r.len));
}

double clamp_pct(double pct) {
  if (std::isnan(pct)) return pct;
  return std::clamp(pct, 0.0, 100.0);
}

std::string pct_text(double pct) {
  double c = clamp_pct(pct);
  if (std::isnan(c)) c = 0;
  // The default rounding mode rounds a tie to the even number.
  return fmt::format("{}%", static_cast<int64_t>(std::nearbyint(c)));
}

bool shows_usage(const records::UsageAgent& a) {
  return a.state == "ok" && !a.windows.empty();
}

double agent_max_pct(const records::UsageAgent& a) {
  double best = 0;
  for (const auto& w : a.windows) {
    double c = clamp_pct(w.usedPercent);
    if (!std::isnan(c)) best = std::max(best, c);
  }
  return best;
}

std::string chip_tooltip(const records::UsageAgent& a, int64_t now_ms) {
  std::string out = usage_agent_title(a.agent);
  if (!a.plan.empty()) out += fmt::format(" · {}", a.plan);
  for (size_t i = 0; i < a.windows.size() && i < kShownWindows; ++i) {
    const auto& w = a.windows[i];
    auto reset = reset_text(w.resetsAt, now_ms);
    out += fmt::format("\n{} {} used{}", settings::usage_window_label(w), pct_text(w.usedPercent),
                       reset ? fmt::format(", {}", *reset) : "");
  }
  return out;
}

std::string popup_window_tooltip(const records::UsageAgent& a, const records::UsageWindow& w,
                                 int64_t now_ms) {
  auto reset = reset_text(w.resetsAt, now_ms);
  return fmt::format("{} {} · {} used{}{}", usage_agent_title(a.agent),
                     settings::usage_window_label(w), pct_text(w.usedPercent),
                     a.plan.empty() ? "" : fmt::format(" · {}", a.plan),
                     reset ? fmt::format(" · {}", *reset) : "");
}

GuardItem guard_item(const records::Guard& g) {
  std::vector<const records::GuardAgent*> guarded;
  for (const auto& a : g.agents)
    if (a.guarded) guarded.push_back(&a);
  for (const auto* a : guarded)
    if (a->state == "stop")
      return {fmt::format("guard: stop · {} {}% left", settings::guard_agent_label(*a),
                          settings::round_away(a->left.value_or(0) * 100)),
              GuardState::Stop};
  const records::GuardAgent* low = nullptr;
  bool nodata = false;
  for (const auto* a : guarded) {
    nodata |= a->state == "nodata";
    if (a->state != "go") continue;
    if (!low || a->left.value_or(1) < low->left.value_or(1)) low = a;
  }
  if (!low)
    return {guarded.empty() ? "guard: nothing guarded" : "guard: no data", GuardState::Warn};
  return {fmt::format("guard {}%{}", settings::round_away(low->left.value_or(1) * 100),
                      nodata ? " · no data" : ""),
          nodata ? GuardState::Warn : GuardState::Plain};
}

std::string guard_tooltip(const records::Guard& g) {
  std::string out =
      "Usage guard on: a loop is stopped when the weekly limit runs faster than the week.";
  for (const auto& a : g.agents) out += "\n" + settings::usage_guard_line(a);
  out += "\nSettings turns it off.";
  return out;
}

namespace {

std::optional<double> swap_total_of(const records::Sample& s, const records::Metrics& m) {
  return s.swapTotal ? s.swapTotal : m.machine.swapTotal;
}

std::optional<double> swap_share(const records::Sample& s, const records::Metrics& m) {
  auto total = swap_total_of(s, m);
  if (!s.swapUsed || !total || *total <= 0) return std::nullopt;
  return *s.swapUsed / *total;
}

}  // namespace

MemorySummary summarize_metrics(const records::Metrics& m) {
  MemorySummary out;
  if (m.samples.empty()) return out;
  const records::Sample& last = m.samples.back();
  const auto& total = m.machine.memTotal;
  std::optional<int> mem_level, swap_level;
  if (total && last.memUsed && *total > 0) {
    out.mem_pct = std::clamp(*last.memUsed / *total * 100, 0.0, 100.0);
    double free = (*total - *last.memUsed) / *total;
    mem_level = free <= 0.04 ? 2 : free <= 0.10 ? 1 : 0;
  }
  if (auto share = swap_share(last, m)) {
    out.swap_pct = std::clamp(*share * 100, 0.0, 100.0);
    swap_level = *share >= 0.92 ? 2 : *share >= 0.75 ? 1 : 0;
  }
  if (mem_level && swap_level)
    out.level = static_cast<uint8_t>(std::max(*mem_level, *swap_level));
  else if (mem_level || swap_level)
    out.level = static_cast<uint8_t>(mem_level ? *mem_level : *swap_level);
  float window = static_cast<float>(std::max<uint64_t>(m.window, 1));
  for (const auto& s : m.samples) {
    MemoryPoint p;
    p.x = 1.0f - static_cast<float>(last.at - s.at) / window;
    if (auto share = swap_share(s, m)) {
      p.has_value = true;
      p.swap_pct = static_cast<float>(std::clamp(*share * 100, 0.0, 100.0));
    }
    out.points.push_back(p);
  }
  auto last_total = swap_total_of(last, m);
  out.no_swap = last_total && *last_total == 0;
  return out;
}

std::optional<MemoryFigures> memory_figures_of_metrics(const records::Metrics& m) {
  MemorySummary s = summarize_metrics(m);
  if (!s.mem_pct && !s.swap_pct) return std::nullopt;
  MemoryFigures f;
  f.mem_pct = s.mem_pct;
  f.swap_pct = s.swap_pct;
  f.points = std::move(s.points);
  f.no_swap = s.no_swap;
  f.level = s.level == 0   ? MemLevel::Ok
            : s.level == 1 ? MemLevel::Warn
            : s.level == 2 ? MemLevel::Critical
                           : MemLevel::Unknown;
  return f;
}

MemoryFigures machine_memory_figures(const records::MachineMetrics& m, std::string_view level) {
  MemoryFigures f;
  const auto& l = m.latest;
  if (l.memUsed && l.memTotal && *l.memTotal > 0)
    f.mem_pct = std::clamp(*l.memUsed / *l.memTotal * 100, 0.0, 100.0);
  if (l.swapUsed && l.swapTotal && *l.swapTotal > 0)
    f.swap_pct = std::clamp(*l.swapUsed / *l.swapTotal * 100, 0.0, 100.0);
  f.no_swap = l.swapTotal && *l.swapTotal == 0;
  f.level = level == "ok"         ? MemLevel::Ok
            : level == "warn"     ? MemLevel::Warn
            : level == "critical" ? MemLevel::Critical
                                  : MemLevel::Unknown;
  double span = m.window < 2 ? 1.0 : static_cast<double>(m.window);
  for (const auto& e : m.series) {
    MemoryPoint p;
    p.x = static_cast<float>(1.0 - static_cast<double>(l.at - e.at) / span);
    if (e.swapPct) {
      p.has_value = true;
      p.swap_pct = static_cast<float>(*e.swapPct);
    }
    f.points.push_back(p);
  }
  return f;
}

std::string memory_text(const MemoryFigures& f) {
  std::vector<std::string> parts;
  if (f.mem_pct) parts.push_back("mem " + pct_text(*f.mem_pct));
  if (f.swap_pct)
    parts.push_back("swap " + pct_text(*f.swap_pct));
  else if (f.no_swap)
    parts.push_back("no swap");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " · " : "") + parts[i];
  return out;
}

}  // namespace desktop::status
