// This machine's usage guard as qv last reported it, mirrored for the status
// bar and the Settings page, and the user's switch sent back to qv. The
// state is application-wide and belongs to the UI thread; the request runs
// on the network runtime with its own copy of the client. Also the short
// texts of the usage display that both places draw.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/usage.h"

namespace desktop::ui {
class App;
}

namespace desktop::settings {

struct LocalGuard {
  std::optional<core::ShareClient> client;  // as the usage refresh last used it
  std::optional<records::Guard> guard;
  std::optional<std::string> error;  // of the last change request
  bool busy = false;                 // a change request is out
};

bool same_guard_agent(const records::GuardAgent& a, const records::GuardAgent& b);
bool same_guard(const std::optional<records::Guard>& a, const std::optional<records::Guard>& b);

// The state, made with its defaults on first use.
const LocalGuard& local_guard(ui::App& app);
// The usage refresh's report and client: a changed report redraws every
// window; the client is replaced either way.
void set_local_guard(ui::App& app, std::optional<records::Guard> guard,
                     std::optional<core::ShareClient> client);
// The Settings switch: PUT /api/usage/guard, unless no client is known or a
// request is already out (the click is then dropped).
void push_usage_guard(ui::App& app, bool on);
// The request's outcome (none: the task ended without one).
void apply_usage_guard_reply(ui::App& app, std::optional<base::Result<records::Guard>> outcome,
                             bool on);

// A kind whose usage qv reads by its short name (base/agents); any other
// key unchanged.
std::string agent_display_name(std::string_view agent);
// A plan-limit window's short name: its label, "week", "5h", "2d", "90m",
// else its id.
std::string usage_window_label(const records::UsageWindow& w);
// round() of a fraction in percent, half away from zero; not a number is 0.
int64_t round_away(double v);
// "Claude" or "Claude (work)".
std::string guard_agent_label(const records::GuardAgent& a);
// One agent's verdict as a sentence.
std::string usage_guard_line(const records::GuardAgent& a);

}  // namespace desktop::settings
