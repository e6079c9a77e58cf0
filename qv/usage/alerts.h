// The alerts of plan limits: each window's crossing of 80 % and of 95 % is
// told once per reset time, and remembered in <home>/usage/alerts.json so
// that a restart does not tell it again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv/usage/records.h"

namespace qv::usage {

struct Crossing {
  std::string Agent;
  std::optional<AccountInfo> Account;
  std::string Profile;
  Window window;
  int Level = 0;
};

// agent|who|window|reset bucket (10-minute steps)|level.
std::string alertKey(const std::string& agent, const std::string& who, const std::string& window,
                     int64_t resetsAt, int level);

class Alerts {
 public:
  // Loads the told table; a missing or broken file is an empty one.
  explicit Alerts(const Env& env);
  // The crossings not told yet, highest level first; the table is pruned of
  // keys a day past their reset and written back when it changed.
  std::vector<Crossing> Check(const std::vector<Agent>& agents, const std::vector<int>& levels,
                              int64_t now);
  const std::map<std::string, int64_t>& told() const { return told_; }

 private:
  Env env_;
  std::string path_;
  std::map<std::string, int64_t> told_;
};

}  // namespace qv::usage
