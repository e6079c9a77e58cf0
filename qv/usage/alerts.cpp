#include "qv/usage/alerts.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/fs.h"

namespace qv::usage {

namespace {
constexpr int64_t kDayMs = 86'400'000;
}

std::string alertKey(const std::string& agent, const std::string& who, const std::string& window,
                     int64_t resetsAt, int level) {
  const int64_t bucket = (resetsAt + 300'000) / 600'000;
  return agent + "|" + who + "|" + window + "|" + std::to_string(bucket) + "|" +
         std::to_string(level);
}

Alerts::Alerts(const Env& env) : env_(env), path_(base::join(usageDir(env), "alerts.json")) {
  auto bytes = base::read_file(path_);
  if (!bytes) return;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return;
  for (auto& [k, v] : j.items())
    if (v.is_number_integer()) told_[k] = v.get<int64_t>();
}

std::vector<Crossing> Alerts::Check(const std::vector<Agent>& agents,
                                    const std::vector<int>& levels, int64_t now) {
  std::vector<int> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Crossing> out;
  bool changed = false;
  for (const auto& a : agents) {
    const std::string who = a.account ? a.account->id : a.profile;
    for (const auto& w : a.windows) {
      if (w.reset) continue;
      int level = 0;
      for (int l : sorted)
        if (w.usedPercent >= l) level = l;
      if (level == 0) continue;
      if (told_.contains(alertKey(a.agent, who, w.id, w.resetsAt, level))) continue;
      const int64_t value = w.resetsAt != 0 ? w.resetsAt : now + 7 * kDayMs;
      for (int l : sorted)
        if (l <= level) told_[alertKey(a.agent, who, w.id, w.resetsAt, l)] = value;
      changed = true;
      out.push_back({a.agent, a.account, a.profile, w, level});
    }
  }
  for (auto it = told_.begin(); it != told_.end();) {
    if (it->second < now - kDayMs) {
      it = told_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed && base::make_dirs(usageDir(env_), 0700)) {
    nlohmann::json j = nlohmann::json::object();
    for (auto& [k, v] : told_) j[k] = v;
    (void)writeFile(path_, j.dump());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Crossing& a, const Crossing& b) { return a.Level > b.Level; });
  return out;
}

}  // namespace qv::usage
