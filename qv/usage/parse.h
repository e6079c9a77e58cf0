// Plan-limit windows as Claude Code and Codex hand them over, and the small
// number and time rules every reader shares.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "qv/usage/records.h"

namespace qv::usage {

// Claude's windows from a JSON text holding "rate_limits"; none when there
// is no usable object.
std::vector<Window> ParseStatusline(std::string_view bytes);

// Limited to 0..100 and rounded to one decimal (halves away from zero).
double clampPercent(double v);
// A reset time (seconds or milliseconds, a numeric text or RFC 3339) in Unix
// ms; 0 when there is none.
int64_t parseResets(const nlohmann::json& raw);
// "5-hour", "weekly", "<n>-day", "<n>-hour", "<n>-minute"; empty for 0.
std::string WindowName(int64_t minutes);

// A window of Codex (its session line's or its usage endpoint's).
struct CodexWindow {
  std::optional<double> used_percent, window_minutes, window_duration_mins, resets_at,
      resets_in_seconds;
};
// The window as the report holds it; `observed` is Unix ms, 0 when unknown.
Window codexWindowOut(const std::string& id, const CodexWindow& w, int64_t observed);

}  // namespace qv::usage

// As a Codex session line gives it.
template <>
struct base::records::Decl<qv::usage::CodexWindow> {
  using R = qv::usage::CodexWindow;
  static constexpr auto fields = std::tuple{
      defaulted("used_percent", &R::used_percent), defaulted("window_minutes", &R::window_minutes),
      defaulted("window_duration_mins", &R::window_duration_mins),
      defaulted("resets_at", &R::resets_at), defaulted("resets_in_seconds", &R::resets_in_seconds)};
};
