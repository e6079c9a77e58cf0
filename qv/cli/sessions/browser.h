// The interactive `qv ls`: a full-screen list of this machine's sessions with
// their terminals and of the other machines' sessions, redrawn in place on
// the alternate screen every 2 s (the shell's screen comes back on leaving).
// Arrow keys or j/k move, Enter attaches, d disconnects, r refreshes, q, Esc
// or Ctrl-C quit.
#pragma once

#include <string>
#include <vector>

#include "qv/cli/sessions/list.h"
#include "qv/state/state.h"

namespace qv::cli {

// What the cursor is on, kept across a refresh.
struct Mark {
  std::string session, device, slug, remoteSession;
};

Mark markAt(const std::vector<MuxSession>& sessions, const std::vector<OtherRow>& others,
            int cursor);
int restoreCursor(const std::vector<MuxSession>& sessions, const std::vector<OtherRow>& others,
                  int cursor, const Mark& mark);

// The user's choice: "" (nothing), a local session's name, or
// "<slug>/<session>" of another machine.
std::string browse(const state::Agent& share);

}  // namespace qv::cli
