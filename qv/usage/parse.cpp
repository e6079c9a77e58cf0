#include "qv/usage/parse.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/clock.h"
#include "base/utf8_text.h"

namespace qv::usage {

namespace {

using json = nlohmann::json;

int64_t fromNumber(double v) {
  if (!(v > 0) || !std::isfinite(v)) return 0;
  return static_cast<int64_t>(v > 1e10 ? v : v * 1000);
}

// One window of Claude's: its fields, each left empty when of the wrong type.
struct StatusWindow {
  std::optional<double> used;         // used_percentage
  std::optional<double> utilization;  // in its place when it is missing
  json resets;
  std::string period, displayName;
};

}  // namespace
}  // namespace qv::usage

template <>
struct base::records::Decl<qv::usage::StatusWindow> {
  using R = qv::usage::StatusWindow;
  static constexpr auto fields =
      std::tuple{defaulted("used_percentage", &R::used), defaulted("utilization", &R::utilization),
                 defaulted("resets_at", &R::resets), defaulted("period", &R::period),
                 defaulted("display_name", &R::displayName)};
};

namespace qv::usage {
namespace {

StatusWindow readStatusWindow(const json& v) {
  auto w = base::records::read<StatusWindow>(v).value_or(StatusWindow{});
  if (!w.used) w.used = w.utilization;
  return w;
}

// Kind, minutes and label of a named window of Claude's; false to pass it over.
bool claudeWindow(const std::string& name, Window& w) {
  static const char* kModels[] = {"opus", "sonnet", "haiku", "fable"};
  if (name == "five_hour") {
    w.minutes = 300, w.kind = "session";
  } else if (name == "seven_day") {
    w.minutes = 10080, w.kind = "weekly";
  } else if (name == "spend_limit") {
    w.minutes = 0, w.kind = "spend";
  } else if (name.starts_with("seven_day_") &&
             std::any_of(std::begin(kModels), std::end(kModels),
                         [&](const char* m) { return name.substr(10) == m; })) {
    w.minutes = 10080, w.kind = "weekly";
    w.label = name.substr(10);
    w.label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w.label[0])));
  } else {
    return false;
  }
  return true;
}

}  // namespace

double clampPercent(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, 0.0, 100.0);
  return std::round(v * 10) / 10;
}

int64_t parseResets(const json& raw) {
  if (raw.is_null()) return 0;
  if (raw.is_number()) return fromNumber(raw.get<double>());
  if (raw.is_string()) {
    std::string t(base::trim_space(raw.get<std::string>()));
    if (t.empty()) return 0;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && p == t.data() + t.size() && v > 0) return fromNumber(v);
    if (auto at = base::parse_rfc3339(t)) return *at;
    return 0;
  }
  return 0;
}

std::vector<Window> ParseStatusline(std::string_view bytes) {
  std::vector<Window> out;
  if (bytes.find("\"rate_limits\"") == std::string_view::npos) return out;
  json j = json::parse(bytes, nullptr, false);
  if (!j.is_object()) return out;
  auto rl = j.find("rate_limits");
  if (rl == j.end() || !rl->is_object()) return out;

  std::vector<std::string> names;
  for (auto& [k, v] : rl->items()) names.push_back(k);
  auto rank = [](const std::string& n) { return n == "five_hour" ? 0 : n == "seven_day" ? 1 : 2; };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });

  auto fill = [&](Window w, const StatusWindow& s) {
    if (!s.used) return;
    w.usedPercent = clampPercent(*s.used);
    w.resetsAt = parseResets(s.resets);
    out.push_back(std::move(w));
  };
  for (const auto& name : names) {
    const json& v = (*rl)[name];
    if (name == "model_scoped") {
      if (!v.is_array()) continue;
      for (const auto& item : v) {
        if (!item.is_object()) continue;
        StatusWindow s = readStatusWindow(item);
        std::string display(base::trim_space(s.displayName));
        if (display.empty()) continue;
        Window w;
        std::string id = "seven_day";
        size_t i = 0;
        while (i < display.size()) {
          while (i < display.size() && std::isspace(static_cast<unsigned char>(display[i]))) ++i;
          size_t start = i;
          while (i < display.size() && !std::isspace(static_cast<unsigned char>(display[i]))) ++i;
          if (i > start) id += "_" + base::ascii_lower(display.substr(start, i - start));
        }
        w.id = id;
        w.kind = "weekly";
        w.label = display;
        w.minutes = 10080;
        fill(std::move(w), s);
      }
      continue;
    }
    Window w;
    if (!claudeWindow(name, w) || !v.is_object()) continue;
    StatusWindow s = readStatusWindow(v);
    if (w.kind == "spend") {
      w.minutes = s.period == "daily"     ? 1440
                  : s.period == "weekly"  ? 10080
                  : s.period == "monthly" ? 43200
                                          : 0;
    }
    w.id = name;
    fill(std::move(w), s);
  }
  return out;
}

std::string WindowName(int64_t minutes) {
  if (minutes == 300) return "5-hour";
  if (minutes == 10080) return "weekly";
  if (minutes <= 0) return "";
  if (minutes % 1440 == 0) return std::to_string(minutes / 1440) + "-day";
  if (minutes % 60 == 0) return std::to_string(minutes / 60) + "-hour";
  return std::to_string(minutes) + "-minute";
}

Window codexWindowOut(const std::string& id, const CodexWindow& cw, int64_t observed) {
  Window w;
  w.id = id;
  w.usedPercent = clampPercent(cw.used_percent.value_or(0));
  double length = cw.window_minutes ? *cw.window_minutes : cw.window_duration_mins.value_or(0);
  if (std::fabs(length - 300) <= 1) length = 300;
  if (std::fabs(length - 10080) <= 1) length = 10080;
  w.minutes = std::isfinite(length) ? static_cast<int64_t>(length) : 0;
  w.kind = w.minutes == 300 ? "session" : w.minutes == 10080 ? "weekly" : "other";
  if (cw.resets_at && *cw.resets_at > 0) {
    w.resetsAt = fromNumber(*cw.resets_at);
  } else if (cw.resets_in_seconds && observed != 0) {
    w.resetsAt = observed + static_cast<int64_t>(*cw.resets_in_seconds * 1000);
  }
  return w;
}

}  // namespace qv::usage
