// A session folded in the session list is kept in the settings
// (foldedSessions) by its fold key: "local/<session>" on this machine,
// "<slug>/<session>" on another machine of the account (its slug, never
// its display name, which can change).
#pragma once

#include <string>
#include <vector>

#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

std::string session_fold_key(const SavedTarget& target, const std::string& session);
bool is_session_folded(const std::vector<std::string>& folded, const SavedTarget& target,
                       const std::string& session);

}  // namespace desktop::workspace
