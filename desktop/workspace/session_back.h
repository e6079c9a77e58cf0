// Whether a pane of this machine whose session ended opens it again by
// itself: when the share lists a session of that name made anew (tmux was
// killed and the share set its session up again). No window here: the poll
// hands each list of this machine's sessions to every such pane (poll.cpp).
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/records/sessions.h"

namespace desktop::workspace {

// What the lists told of the session a pane shows: its creation time as
// last listed, and whether it left the list after the pane's session ended.
struct SessionSeen {
  std::optional<int64_t> created;
  bool gone = false;
  friend bool operator==(const SessionSeen&, const SessionSeen&) = default;
};

// Takes one list's word on the pane's session (`listed`: none when the list
// leaves it out): true when the pane's session ended and the share lists it
// again, made anew since (another creation time, or back after it left).
// The session the pane ended on, still listed, is not one to open again.
bool session_set_up_again(SessionSeen& seen, bool ended, const records::SessionInfo* listed);

}  // namespace desktop::workspace
