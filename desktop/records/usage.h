// Plan usage of the machine's coding agents and the usage guard's verdicts
// (GET /api/usage, PUT /api/usage/guard; also a machine's `usage` on the
// control plane). Every field has a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct GuardAgent {
  std::string agent;
  std::string profile;
  std::string state;  // "go", "stop" or "nodata"
  std::string reason;
  std::optional<double> left;      // of the weekly limit, 1 is all of it
  std::optional<double> timeLeft;  // of the weekly window, 0 to 1
  bool guarded = false;
};

template <>
struct Decl<GuardAgent> {
  static constexpr std::string_view name = "GuardAgent";
  static constexpr auto fields = record_fields(
      defaulted("agent", &GuardAgent::agent), defaulted("profile", &GuardAgent::profile),
      defaulted("state", &GuardAgent::state), defaulted("reason", &GuardAgent::reason),
      optional_defaulted("left", &GuardAgent::left),
      optional_defaulted("timeLeft", &GuardAgent::timeLeft),
      defaulted("guarded", &GuardAgent::guarded));
};

struct Guard {
  bool on = false;
  std::vector<GuardAgent> agents;
};

template <>
struct Decl<Guard> {
  static constexpr std::string_view name = "Guard";
  static constexpr auto fields =
      record_fields(defaulted("on", &Guard::on), defaulted("agents", &Guard::agents));
};

struct UsageWindow {
  std::string id;    // "five_hour", "seven_day", ...
  std::string kind;  // "session", "weekly", "spend" or "other"
  std::string label;
  int64_t minutes = 0;
  double usedPercent = 0;
  int64_t resetsAt = 0;  // Unix ms; 0 without a reset time
};

template <>
struct Decl<UsageWindow> {
  static constexpr std::string_view name = "UsageWindow";
  static constexpr auto fields = record_fields(
      defaulted("id", &UsageWindow::id), defaulted("kind", &UsageWindow::kind),
      defaulted("label", &UsageWindow::label), defaulted("minutes", &UsageWindow::minutes),
      defaulted("usedPercent", &UsageWindow::usedPercent),
      defaulted("resetsAt", &UsageWindow::resetsAt));
};

struct UsageAgent {
  std::string agent;
  std::string state;  // "ok", "setup" or "waiting"
  std::string plan;
  std::vector<UsageWindow> windows;
  int64_t observedAt = 0;
};

template <>
struct Decl<UsageAgent> {
  static constexpr std::string_view name = "UsageAgent";
  static constexpr auto fields = record_fields(
      defaulted("agent", &UsageAgent::agent), defaulted("state", &UsageAgent::state),
      defaulted("plan", &UsageAgent::plan), defaulted("windows", &UsageAgent::windows),
      defaulted("observedAt", &UsageAgent::observedAt));
};

struct UsageReport {
  std::vector<UsageAgent> agents;
  std::vector<double> levels;  // alert percentages
  std::optional<Guard> guard;
};

template <>
struct Decl<UsageReport> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = record_fields(defaulted("agents", &UsageReport::agents),
                                               defaulted("levels", &UsageReport::levels),
                                               optional_defaulted("guard", &UsageReport::guard));
};

inline size_t match_guard_agent_key(std::string_view key) {
  return match_key<GuardAgent>(key);
}

}  // namespace desktop::records
