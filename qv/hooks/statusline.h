// Claude Code's status line as qv's: `qv statusline` in Claude's settings,
// with the user's former status line kept in the status-line chains
// (<home>/statusline.json) so that qv runs it, and given back on removal.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

// Whether a "statusLine" value runs qv's status-line verb.
bool isOurStatus(const Value& v);

// Whether Claude's settings hold qv's status line; false when they cannot be read.
bool StatuslineOn(const Env& env);

// The command of a former status line (of type "command"), trimmed; empty otherwise.
std::string previousCommand(const Value& v);

// A JSON value whose numbers keep their spelling: an order-keeping object
// when the text begins with "{".
base::Result<Value> parseAny(std::string_view bytes);

std::pair<Result, base::Status> InstallStatusline(const Env& env);
std::pair<Result, base::Status> UninstallStatusline(const Env& env);

}  // namespace qv::hooks
