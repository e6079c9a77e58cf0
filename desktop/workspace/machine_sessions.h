// Which sessions' windows the poll asks for: this machine's, and on even
// ticks those of the account's other machines that are up, not this
// machine and not folded; and which kept window lists stay (those of a
// session still listed anywhere). No window here: the workspace starts the
// requests (machines.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/machine.h"
#include "desktop/records/sessions.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

struct SessionItem {
  SavedTarget target;
  std::string session;
  friend bool operator==(const SessionItem&, const SessionItem&) = default;
};

// "local/<session>" for this machine, "<slug>/<session>" for another: the
// key of a folded session in the settings.
std::string session_fold_key(const SavedTarget& target, std::string_view session);

struct SessionWorkInput {
  // This machine's sessions; none while its share is not found.
  const std::vector<records::SessionInfo>* local = nullptr;
  // This machine's slug on the account ("" when it has none).
  std::string_view local_slug;
  const std::vector<records::Machine>* machines = nullptr;
  bool others = false;
  const std::vector<std::string>* folded_machines = nullptr;  // slugs, "local"
  const std::vector<std::string>* folded_sessions = nullptr;  // fold keys
};

// The sessions whose windows are asked, in order: this machine's, then
// each listed machine's in the control plane's order. A folded session is
// left out.
std::vector<SessionItem> session_work_list(const SessionWorkInput& in);

// Whether a kept window list still names a listed session: one of this
// machine's, or one an account machine lists (up, folded or not).
bool session_still_listed(const SessionItem& item, const std::vector<records::SessionInfo>& local,
                          const std::vector<records::Machine>& machines);

}  // namespace desktop::workspace
