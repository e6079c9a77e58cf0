// The plan usage report: every agent's (for Claude, every profile's) plan,
// account and limit windows, built from scratch on every call.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "qv/usage/records.h"

namespace qv::usage {

struct Report {
  std::vector<Agent> agents;  // Claude's first, then Codex's
  std::vector<int> levels{80, 95};
};

// Never fails: what cannot be read is passed over.
Report Read(const Env& env);

// {"agents": [...], "levels": [80, 95]}.
nlohmann::ordered_json toJSON(const Report& r);

}  // namespace qv::usage
