// The share's keeper of its tmux server (qv/restore's Keeper) as the share
// makes it: on tmux only, over the driver's program and server, the snapshot
// folder of the home folder, the orchestration runs' pane keys, and the
// share's per-client views left out of every snapshot. And the restore
// route over it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qv/api/http.h"
#include "qv/mux/mux.h"
#include "qv/restore/keeper.h"

namespace qv::agent {

// The keeper's options for the share's multiplexer; none unless it is tmux
// with a program. `agents` and `socket` are left for the caller.
std::optional<restore::KeeperOptions> muxKeeperOptions(const mux::Multiplexer& m);

// At the share's start, before it makes its session: a snapshot whose server
// is gone is set up again when the restore settings let the share do it by
// itself. Nothing unless the multiplexer is tmux.
void restoreAtStart(const mux::Multiplexer& m);
// The agents that restore resumed, once: the share's keeper carries them on.
restore::Keeper::Resumes takeStartResumes();

// Every run still taken to be live bound to the panes of the server the
// runner reaches, their options put back.
void rebindRuns(const restore::Tmux& tmux);

// GET and POST /api/restore over the keeper.
std::shared_ptr<api::Routes> RestoreRoutes(std::shared_ptr<restore::Keeper> keeper);

}  // namespace qv::agent
