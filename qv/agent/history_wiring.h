// The share's history service: past conversations, and their resume in a
// new window on the share's tmux server.
#pragma once

#include <functional>
#include <memory>

#include "qv/history/service.h"
#include "qv/mux/mux.h"

namespace qv::agent {

// Resuming is on for the tmux language (tmux and psmux) only.
std::shared_ptr<history::Service> newHistory(const std::shared_ptr<mux::Multiplexer>& m,
                                             std::function<void()> changed);

}  // namespace qv::agent
