// Which share session a pane shows, by the multiplexer's own id of it: a
// session renamed outside the program (tmux rename-session, another
// desktop, the web page) keeps its id, so the pane follows it to its new
// name, and a new session that takes the old name is another session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/sessions.h"

namespace desktop::workspace {

// tmux's id of the session ("$3") with its creation time: a tmux server
// started again numbers its sessions from the start, so the time tells a
// session from another that took its id. Unknown while the id is empty.
struct SessionIdentity {
  std::string id;
  int64_t created = 0;
  bool known() const { return !id.empty(); }
  friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;
};

SessionIdentity identity_of(const records::SessionInfo& s);

// The listed session that is `who`: the same id and creation time; none
// when `who` is unknown or no listed session is it.
const records::SessionInfo* find_session(const std::vector<records::SessionInfo>& listed,
                                         const SessionIdentity& who);

// One list's word on a pane's session, shown as `name`: the name it goes by
// now when it was renamed, else none. An unknown identity is learned from
// the session listed under `name`; a known one that is not listed stays
// (the session ended, or the list is not the whole story).
std::optional<std::string> follow_session(const std::string& name, SessionIdentity& who,
                                          const std::vector<records::SessionInfo>& listed);

}  // namespace desktop::workspace
