/*
 * Ties a pane to a session in two stages: the first list holding the pane's name fills in the
 * identity, and later lists are searched by that identity alone.
 */
#include "desktop/workspace/session_follow.h"

#include <algorithm>

namespace desktop::workspace {

SessionIdentity identity_of(const records::SessionInfo& s) {
  return {s.id, s.created};
}

const records::SessionInfo* find_session(const std::vector<records::SessionInfo>& listed,
                                         const SessionIdentity& who) {
  if (!who.known()) return nullptr;
  auto it = std::ranges::find_if(listed, [&](const records::SessionInfo& s) {
    return s.id == who.id && s.created == who.created;
  });
  // Points into `listed`, so it is valid only while that vector lives unchanged.
  return it == listed.end() ? nullptr : &*it;
}

std::optional<std::string> follow_session(const std::string& name, SessionIdentity& who,
                                          const std::vector<records::SessionInfo>& listed) {
  if (!who.known()) {
    auto it = std::ranges::find(listed, name, &records::SessionInfo::name);
    // A listed session with an empty id leaves `who` unknown, and the next list tries again.
    if (it != listed.end()) who = identity_of(*it);
    return std::nullopt;
  }
  const records::SessionInfo* now = find_session(listed, who);
  // With `who` {"$3", 100} and name "main", a listed {"$3", 100} called "work" gives "work".
  if (!now || now->name == name) return std::nullopt;
  return now->name;
}

}  // namespace desktop::workspace
