// Network work for a workspace: the body runs on the network runtime and
// its value comes back as an update of the workspace on the UI thread; a
// value whose window (or application) is gone is dropped.
#pragma once

#include <memory>
#include <optional>

#include "desktop/core/local/mux.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// tmux on this machine's share's own server: the socket its version answer
// names; none before the share is found.
std::optional<core::MuxTarget> share_mux(const LocalShareState& s);

template <class Body, class Done>
void run_net_task(Workspace::Cx& cx, Body body, Done done) {
  core::run_entity_task(cx, std::move(body), std::move(done));
}

}  // namespace desktop::workspace
