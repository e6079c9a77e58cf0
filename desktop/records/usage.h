// Plan usage of the machine's coding agents and the usage guard's verdicts
// (GET /api/usage, PUT /api/usage/guard; also a machine's `usage` on the
// control plane). Every field has a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/usage.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/usage.h).
using GuardAgent = base::wire::GuardAgent;
using Guard = base::wire::Guard;
using UsageWindow = base::wire::UsageWindow;
using UsageAgent = base::wire::UsageAgent;
using UsageReport = base::wire::UsageReport;

inline size_t match_guard_agent_key(std::string_view key) {
  return match_key<GuardAgent>(key);
}

}  // namespace desktop::records
