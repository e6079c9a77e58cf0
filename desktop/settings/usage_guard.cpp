/*
 * Keeps one application-wide LocalGuard in step with qv and words it for display. Reports arrive
 * through set_local_guard; the user's switch leaves through push_usage_guard and its answer
 * returns through apply_usage_guard_reply. The busy flag ties those last two together, so each
 * accepted push needs its reply applied before another can go out. The remaining functions only
 * format records.
 */
#include "desktop/settings/usage_guard.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/agents/kinds.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/core/net/log.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/settings/app_task.h"
#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

namespace desktop::settings {

namespace {

void redraw_all(ui::App& app) {
  for (ui::Window* w : app.windows()) w->invalidate();
}

}  // namespace

bool same_guard_agent(const records::GuardAgent& a, const records::GuardAgent& b) {
  return a.agent == b.agent && a.profile == b.profile && a.state == b.state &&
         a.reason == b.reason && a.left == b.left && a.timeLeft == b.timeLeft &&
         a.guarded == b.guarded;
}

// Two absent guards are equal, an absent and a present one are not. Agents are compared by
// position, so the same agents in another order count as a change.
bool same_guard(const std::optional<records::Guard>& a, const std::optional<records::Guard>& b) {
  if (!a || !b) return !a && !b;
  if (a->on != b->on || a->agents.size() != b->agents.size()) return false;
  for (size_t i = 0; i < a->agents.size(); ++i)
    if (!same_guard_agent(a->agents[i], b->agents[i])) return false;
  return true;
}

const LocalGuard& local_guard(ui::App& app) {
  if (!app.has_global<LocalGuard>()) app.set_global(LocalGuard{});
  return app.global<LocalGuard>();
}

void set_local_guard(ui::App& app, std::optional<records::Guard> guard,
                     std::optional<core::ShareClient> client) {
  // Called for its side effect: the global must exist before the mutable access on the next line.
  local_guard(app);
  LocalGuard& g = app.global<LocalGuard>();
  // Compared before the move below empties guard. An unchanged report causes no redraw, and busy
  // and error are left as they are.
  bool changed = !same_guard(g.guard, guard);
  if (changed) g.guard = std::move(guard);
  g.client = std::move(client);
  if (changed) redraw_all(app);
}

void push_usage_guard(ui::App& app, bool on) {
  local_guard(app);
  LocalGuard& g = app.global<LocalGuard>();
  if (!g.client || g.busy) return;
  g.busy = true;
  g.error.reset();
  // Copied because set_local_guard may replace the stored client while the request is out.
  core::ShareClient client = *g.client;
  run_app_task(
      app, [client, on] { return core::put_usage_guard(client, on); },
      [on](ui::App& a, std::optional<base::Result<records::Guard>> v) {
        apply_usage_guard_reply(a, std::move(v), on);
      });
}

void apply_usage_guard_reply(ui::App& app, std::optional<base::Result<records::Guard>> outcome,
                             bool on) {
  local_guard(app);
  LocalGuard& g = app.global<LocalGuard>();
  // Cleared before the outcome is looked at, so failures too let the switch be used again.
  g.busy = false;
  if (!outcome) {
    g.error = "qv could not be asked";
  } else if (!*outcome) {
    // The client is never logged: only the asked value and the failure.
    core::log(core::LogLevel::Warn, "quorvel_terminal::usage",
              fmt::format("usage guard {}: {}", on ? "on" : "off", outcome->error().text()));
    g.error = fmt::format("qv did not take it: {}", outcome->error().text());
  } else {
    // The first star opens the optional, the second the result. The guard shown is the one qv sent
    // back, not the value asked for.
    g.guard = std::move(**outcome);
  }
  redraw_all(app);
}

std::string agent_display_name(std::string_view agent) {
  return std::string(base::agents::usageName(agent));
}

std::string usage_window_label(const records::UsageWindow& w) {
  if (!w.label.empty()) return w.label;
  // Tested before the day rule, which would turn 10080 minutes into "7d".
  if (w.kind == "weekly" || w.minutes == 10080) return "week";
  if (w.minutes > 0) {
    // Days come before hours, since a multiple of 1440 also divides by 60: 2880 gives "2d", 300
    // gives "5h" and 90 gives "90m".
    if (w.minutes % 1440 == 0) return fmt::format("{}d", w.minutes / 1440);
    if (w.minutes % 60 == 0) return fmt::format("{}h", w.minutes / 60);
    return fmt::format("{}m", w.minutes);
  }
  return w.id;
}

int64_t round_away(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // Casting a double outside the int64_t range is undefined, so large values and infinities are
  // clamped first. Ordinary ones just round: 2.5 gives 3 and -2.5 gives -3.
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string guard_agent_label(const records::GuardAgent& a) {
  std::string name = agent_display_name(a.agent);
  if (a.profile.empty()) return name;
  return fmt::format("{} ({})", name, a.profile);
}

// A state other than "stop" or "nodata" reads as going on. There a left of 0.42 prints as 42%, and
// an absent fraction as 0%.
std::string usage_guard_line(const records::GuardAgent& a) {
  std::string label = guard_agent_label(a);
  std::string line;
  if (a.state == "stop")
    line = fmt::format("{}: would stop. {}", label, a.reason);
  else if (a.state == "nodata")
    line = fmt::format("{}: no data ({}), a loop goes on", label,
                       a.reason.empty() ? "no reading" : a.reason);
  else
    line =
        fmt::format("{}: goes on, {}% of the week left with {}% of its time", label,
                    round_away(a.left.value_or(0) * 100), round_away(a.timeLeft.value_or(0) * 100));
  // Added after any verdict, because the verdict alone would suggest that the agent obeys it.
  if (!a.guarded)
    line +=
        fmt::format(". {} does not stop for a Stop hook: not guarded", agent_display_name(a.agent));
  return line;
}

}  // namespace desktop::settings
