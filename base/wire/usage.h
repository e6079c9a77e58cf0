// The usage route's records (GET /api/usage, PUT /api/usage/guard; also a
// machine's `usage` on the control plane, the routes last): plan usage of the machine's
// coding agents and the usage guard's verdicts. The desktop reads part of
// what the share writes: each record's fields that it reads
// (`..._fields`, in the desktop's order) and the ones only the share's
// other readers take (`..._more_fields`); the share writes both in its own
// order, binding its records (qv/usage), which also keep readings on disk
// under the same fields. And `qv usage poll --json`'s answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class R>
constexpr auto usage_window_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", &R::id),
                    defaulted("kind", &R::kind),
                    omit_empty("label", &R::label),
                    defaulted("minutes", &R::minutes),
                    defaulted("usedPercent", &R::usedPercent),
                    omit_empty("resetsAt", &R::resetsAt)};
}
template <class R>
constexpr auto usage_window_more_fields() {
  return std::tuple{base::records::omit_empty("reset", &R::reset)};
}

// An agent's usage: which agent and its state, where the figures came from
// and when (the desktop does not read the source), its plan and windows,
// and the account and profile they are of (which the desktop does not read).
template <class R>
constexpr auto usage_agent_head_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("agent", &R::agent), defaulted("state", &R::state)};
}
template <class R>
constexpr auto usage_agent_source_fields() {
  return std::tuple{base::records::omit_empty("source", &R::source)};
}
template <class R>
constexpr auto usage_agent_observed_fields() {
  return std::tuple{base::records::omit_empty("observedAt", &R::observedAt)};
}
template <class R>
constexpr auto usage_agent_plan_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("plan", &R::plan), defaulted("windows", &R::windows)};
}
template <class R>
constexpr auto usage_agent_account_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("account", &R::account), omit_empty("profile", &R::profile)};
}
template <class R>
constexpr auto usage_agent_fields() {
  return std::tuple_cat(usage_agent_head_fields<R>(), usage_agent_plan_fields<R>(),
                        usage_agent_observed_fields<R>());
}
template <class R>
constexpr auto usage_agent_more_fields() {
  return std::tuple_cat(usage_agent_source_fields<R>(), usage_agent_account_fields<R>());
}
template <class R>
constexpr auto usage_agent_share_fields() {
  return std::tuple_cat(usage_agent_head_fields<R>(), usage_agent_source_fields<R>(),
                        usage_agent_observed_fields<R>(), usage_agent_plan_fields<R>(),
                        usage_agent_account_fields<R>());
}
// The account an agent's usage is of: its id, the label shown for it (the
// address partly hidden) and its plan.
template <class R>
constexpr auto usage_account_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", &R::id), omit_empty("label", &R::label),
                    omit_empty("plan", &R::plan)};
}
// A guard's verdict on an agent: whose, what it is and why, how much is
// left, the limits it was taken against (which the desktop does not read)
// and whether the agent is held.
template <class R>
constexpr auto guard_agent_head_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("agent", &R::agent), omit_empty("profile", &R::profile),
                    defaulted("state", &R::state), omit_empty("reason", &R::reason),
                    omit_empty("left", &R::left),  omit_empty("timeLeft", &R::timeLeft)};
}
template <class R>
constexpr auto guard_agent_more_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("m", &R::m), defaulted("floor", &R::floor)};
}
template <class R>
constexpr auto guard_agent_held_fields() {
  return std::tuple{base::records::defaulted("guarded", &R::guarded)};
}
template <class R>
constexpr auto guard_agent_fields() {
  return std::tuple_cat(guard_agent_head_fields<R>(), guard_agent_held_fields<R>());
}
template <class R>
constexpr auto guard_agent_share_fields() {
  return std::tuple_cat(guard_agent_head_fields<R>(), guard_agent_more_fields<R>(),
                        guard_agent_held_fields<R>());
}

template <class R>
constexpr auto guard_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("on", &R::on), defaulted("agents", &R::agents)};
}

// The report: its agents and alert levels, then the guard's verdicts, which
// the share writes from another service.
template <class R>
constexpr auto usage_agents_fields() {
  return std::tuple{base::records::defaulted("agents", &R::agents)};
}
template <class R>
constexpr auto usage_levels_fields() {
  return std::tuple{base::records::defaulted("levels", &R::levels)};
}
template <class R>
constexpr auto usage_fields() {
  return std::tuple_cat(usage_agents_fields<R>(), usage_levels_fields<R>());
}
template <class R>
constexpr auto usage_guard_fields() {
  return std::tuple{base::records::defaulted("guard", &R::guard)};
}

// ---- the desktop's records ----

struct UsageWindow {
  std::string id;    // "five_hour", "seven_day", ...
  std::string kind;  // "session", "weekly", "spend" or "other"
  std::string label;
  int64_t minutes = 0;
  double usedPercent = 0;
  int64_t resetsAt = 0;  // Unix ms; 0 without a reset time
};

struct UsageWindowMore {
  bool reset = false;
};

struct UsageAgent {
  std::string agent;
  std::string state;  // "ok", "setup" or "waiting"
  std::string plan;
  std::vector<UsageWindow> windows;
  int64_t observedAt = 0;
};

struct UsageAgentMore {
  std::string source;
  std::optional<nlohmann::ordered_json> account;
  std::string profile;
};

struct UsageAccount {
  std::string id;
  std::string label;
  std::string plan;
};

struct GuardAgent {
  std::string agent;
  std::string profile;
  std::string state;  // "go", "stop" or "nodata"
  std::string reason;
  std::optional<double> left;      // of the weekly limit, 1 is all of it
  std::optional<double> timeLeft;  // of the weekly window, 0 to 1
  bool guarded = false;
};

struct GuardAgentMore {
  double m = 0;
  double floor = 0;
};

struct Guard {
  bool on = false;
  std::vector<GuardAgent> agents;
};

struct UsageReport {
  std::vector<UsageAgent> agents;
  std::vector<double> levels;  // alert percentages
  std::optional<Guard> guard;
};

// PUT /api/usage/guard's body: the guard on or off.
struct GuardAsk {
  bool on = false;
};

// `qv usage poll --json`: whether qv reads the agents' plan usage itself
// ("on") or only what they hand over ("off").
struct UsagePoll {
  std::string poll;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::UsageWindow> {
  static constexpr std::string_view name = "UsageWindow";
  static constexpr auto fields = base::wire::usage_window_fields<base::wire::UsageWindow>();
};
template <>
struct base::records::Decl<base::wire::UsageWindowMore> {
  static constexpr std::string_view name = "UsageWindowMore";
  static constexpr auto fields =
      base::wire::usage_window_more_fields<base::wire::UsageWindowMore>();
};

template <>
struct base::records::Decl<base::wire::UsageAgent> {
  static constexpr std::string_view name = "UsageAgent";
  static constexpr auto fields = base::wire::usage_agent_fields<base::wire::UsageAgent>();
};
template <>
struct base::records::Decl<base::wire::UsageAgentMore> {
  static constexpr std::string_view name = "UsageAgentMore";
  static constexpr auto fields = base::wire::usage_agent_more_fields<base::wire::UsageAgentMore>();
};

template <>
struct base::records::Decl<base::wire::UsageAccount> {
  static constexpr std::string_view name = "UsageAccount";
  static constexpr auto fields = base::wire::usage_account_fields<base::wire::UsageAccount>();
};

template <>
struct base::records::Decl<base::wire::GuardAgent> {
  static constexpr std::string_view name = "GuardAgent";
  static constexpr auto fields = base::wire::guard_agent_fields<base::wire::GuardAgent>();
};
template <>
struct base::records::Decl<base::wire::GuardAgentMore> {
  static constexpr std::string_view name = "GuardAgentMore";
  static constexpr auto fields = base::wire::guard_agent_more_fields<base::wire::GuardAgentMore>();
};

template <>
struct base::records::Decl<base::wire::Guard> {
  static constexpr std::string_view name = "Guard";
  static constexpr auto fields = base::wire::guard_fields<base::wire::Guard>();
};

template <>
struct base::records::Decl<base::wire::UsageReport> {
  using R = base::wire::UsageReport;
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields =
      std::tuple_cat(base::wire::usage_fields<R>(), base::wire::usage_guard_fields<R>());
};

template <>
struct base::records::Decl<base::wire::UsagePoll> {
  using R = base::wire::UsagePoll;
  static constexpr std::string_view name = "UsagePoll";
  static constexpr auto fields = std::tuple{defaulted("poll", &R::poll)};
};

template <>
struct base::records::Decl<base::wire::GuardAsk> {
  using R = base::wire::GuardAsk;
  static constexpr std::string_view name = "GuardAsk";
  static constexpr auto fields = std::tuple{required("on", &R::on)};
};

// The routes.
namespace base::wire::routes {
inline constexpr Route<NoAsk, UsageReport> usage{"GET", "/api/usage", "usage"};
inline constexpr Route<NoAsk, Guard> usage_guard{"GET", "/api/usage/guard", "usage"};
inline constexpr Route<GuardAsk, Guard> usage_guard_set{"PUT", "/api/usage/guard", "usage"};
}  // namespace base::wire::routes
