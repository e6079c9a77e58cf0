// Claude Code's status line as qv's: whether it is on. Installing and removing
// it needs the status-line chains of the usage verb, which this qv lacks yet.
#pragma once

#include <utility>

#include "base/error.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

// Whether a "statusLine" value runs qv's status-line verb.
bool isOurStatus(const Value& v);

// Whether Claude's settings hold qv's status line; false when they cannot be read.
bool StatuslineOn(const Env& env);

// Not available yet: both answer an error and change nothing.
std::pair<Result, base::Status> InstallStatusline(const Env& env);
std::pair<Result, base::Status> UninstallStatusline(const Env& env);

}  // namespace qv::hooks
