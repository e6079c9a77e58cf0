// The share's actions service: CI runs of the checkouts its panes work in.
#pragma once

#include <functional>
#include <memory>

#include "qv/actions/service.h"
#include "qv/mux/mux.h"

namespace qv::agent {

// Bound to the share's tmux server: pane folders with tmux and psmux, log
// windows with tmux alone. One access record, with its caches, for the
// share's life.
std::shared_ptr<actions::Service> newActions(const std::shared_ptr<mux::Multiplexer>& m,
                                             std::function<void()> changed);

}  // namespace qv::agent
