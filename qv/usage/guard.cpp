#include "qv/usage/guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/usage.h"
#include "qv/usage/codex.h"

template <>
struct base::records::Decl<qv::usage::GuardLimits> {
  using R = qv::usage::GuardLimits;
  static constexpr auto fields = std::tuple{omit_empty("m", &R::m), omit_empty("floor", &R::floor)};
};

template <>
struct base::records::Decl<qv::usage::GuardConfig> {
  using R = qv::usage::GuardConfig;
  static constexpr auto fields =
      std::tuple{defaulted("on", &R::on), omit_empty("agents", &R::agents)};
};

template <>
struct base::records::Decl<qv::usage::GuardAgent> {
  static constexpr auto fields = base::wire::guard_agent_share_fields<qv::usage::GuardAgent>();
};

template <>
struct base::records::Decl<qv::usage::GuardReport> {
  static constexpr auto fields = base::wire::guard_fields<qv::usage::GuardReport>();
};

namespace qv::usage {

namespace {

using json = nlohmann::json;

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;

std::string pct(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::tm local(int64_t unix_ms) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

std::string clock_text(const std::tm& tm) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

std::string resets_text(int64_t unix_ms) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::tm tm = local(unix_ms);
  return std::string("resets ") + days[tm.tm_wday % 7] + " " + clock_text(tm);
}

// A span of whole minutes written as hours, minutes and seconds ("1h5m0s").
std::string span(int64_t ms) {
  int64_t minutes = (ms + (ms >= 0 ? kMinuteMs / 2 : -kMinuteMs / 2)) / kMinuteMs;
  if (minutes == 0) return "0s";
  std::string out = minutes < 0 ? "-" : "";
  minutes = std::llabs(minutes);
  if (minutes >= 60) out += std::to_string(minutes / 60) + "h";
  return out + std::to_string(minutes % 60) + "m0s";
}

std::string display(const Agent& e) {
  std::string name = e.agent == "claude" ? "Claude" : e.agent == "codex" ? "Codex" : e.agent;
  if (!e.profile.empty()) name += " (" + e.profile + ")";
  return name;
}

}  // namespace

std::string guardPath(const Env& env) {
  return base::join(env.StateDir, "usage/guard.json");
}

GuardConfig ReadGuard(const Env& env) {
  auto bytes = base::read_file(guardPath(env));
  if (!bytes) return {};
  return base::records::read<GuardConfig>(json::parse(*bytes, nullptr, false))
      .value_or(GuardConfig{});
}

AppliedLimits limitsFor(const GuardConfig& cfg, const std::string& agent) {
  AppliedLimits out;
  auto it = cfg.agents.find(agent);
  if (it == cfg.agents.end()) return out;
  if (auto m = it->second.m; m && *m >= 0 && *m <= 1) out.m = *m;
  if (auto f = it->second.floor; f && *f > 0 && *f <= 1) out.floor = *f;
  return out;
}

GuardVerdict Judge(int64_t now, AppliedLimits limits, const Agent& entry) {
  GuardVerdict v;
  v.Agent = entry.agent;
  v.Profile = entry.profile;
  v.M = limits.m;
  v.Floor = limits.floor;
  auto nodata = [&](std::string reason) {
    v.NoData = true;
    v.Reason = std::move(reason);
    return v;
  };
  if (entry.state != "ok" || entry.observedAt == 0) return nodata("no reading of its limits");
  if (int64_t age = now - entry.observedAt; age > kHourMs)
    return nodata("the last reading is " + span(age) + " old");

  const Window* weekly = nullptr;
  for (const auto& w : entry.windows)
    if (w.kind == "weekly" && (!weekly || w.usedPercent > weekly->usedPercent)) weekly = &w;
  if (!weekly) return nodata("no weekly window");
  if (weekly->reset) {
    v.Left = 1;
    v.TimeLeft = 1;
    return v;
  }
  if (weekly->resetsAt == 0 || weekly->minutes == 0)
    return nodata("the weekly window has no reset time");

  v.Left = (100 - weekly->usedPercent) / 100;
  v.TimeLeft = static_cast<double>(weekly->resetsAt - now) /
               static_cast<double>(weekly->minutes * kMinuteMs);
  v.TimeLeft = std::clamp(v.TimeLeft, 0.0, 1.0);

  const std::string name = display(entry);
  const std::string resets = resets_text(weekly->resetsAt);
  if (v.Left < v.TimeLeft - v.M) {
    v.Stop = true;
    v.Reason = name + "'s weekly limit is going faster than the week: " + pct(v.Left * 100) +
               "% left with " + pct(v.TimeLeft * 100) + "% of the week to go (stops under " +
               pct((v.TimeLeft - v.M) * 100) + "%; " + resets + ")";
  } else if (v.Left < v.Floor) {
    v.Stop = true;
    v.Reason = name + "'s weekly limit is nearly out: " + pct(v.Left * 100) +
               "% left, under the floor of " + pct(v.Floor * 100) + "% (" + resets + ")";
  }
  if (v.Stop) {
    for (const auto& w : entry.windows) {
      if (w.kind != "session" || w.resetsAt <= 0 || w.reset) continue;
      v.Reason += "; the 5-hour window is " + pct(w.usedPercent) + "% used and resets " +
                  clock_text(local(w.resetsAt));
      break;
    }
  }
  return v;
}

namespace {

// The cleaned folder a configuration text names; the default folder for an
// empty text.
std::string folderOf(const std::string& configDir, const Env& env) {
  return base::clean_path(configDir.empty() ? base::join(env.Home, ".claude") : configDir);
}

}  // namespace

GuardVerdict GuardFor(const GuardConfig& cfg, const std::string& agent,
                      const std::string& configDir, const Env& env) {
  const int64_t t = now(env);
  std::vector<Agent> entries;
  if (agent == "claude") {
    entries = readClaude(env);
  } else if (agent == "codex") {
    if (auto c = readCodex(env)) entries.push_back(std::move(*c));
  }
  expire(entries, t);
  const AppliedLimits limits = limitsFor(cfg, agent);
  const std::string want = agent == "claude" ? folderOf(configDir, env) : "";
  for (const auto& e : entries)
    if (agent == "codex" || folderOf(e.configDir, env) == want) return Judge(t, limits, e);
  GuardVerdict v;
  v.Agent = agent;
  v.Profile = agent == "claude" ? profileOf(configDir) : "";
  v.M = limits.m;
  v.Floor = limits.floor;
  v.NoData = true;
  v.Reason = "no reading of its limits";
  return v;
}

base::Status SetGuard(bool on, const Env& env) {
  GuardConfig cfg = ReadGuard(env);
  if (auto r = base::make_dirs(usageDir(env), 0700); !r) return r;
  cfg.on = on;
  nlohmann::ordered_json j = base::records::write(cfg);
  return writeFile(guardPath(env), j.dump(2) + "\n");
}

GuardReport GuardStatus(bool on, const GuardConfig& limits, const std::vector<Agent>& agents,
                        const std::vector<int>&, int64_t now) {
  GuardReport out;
  out.on = on;
  for (const auto& e : agents) {
    GuardVerdict v = Judge(now, limitsFor(limits, e.agent), e);
    GuardAgent row;
    row.agent = e.agent;
    row.profile = e.profile;
    row.state = v.NoData ? "nodata" : v.Stop ? "stop" : "go";
    row.reason = v.Reason;
    if (!v.NoData) {
      row.left = v.Left;
      row.timeLeft = v.TimeLeft;
    }
    row.m = v.M;
    row.floor = v.Floor;
    row.guarded = e.agent == "claude";
    out.agents.push_back(std::move(row));
  }
  return out;
}

nlohmann::ordered_json toJSON(const GuardReport& r) {
  return base::records::write(r);
}

}  // namespace qv::usage
