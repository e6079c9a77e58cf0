// The share's reaper of idle view sessions: a browser client's view of a
// session (`<session>__<client>`) ends once it has had no client for the
// grace, whatever else of the share (watchdog, heartbeat, listings) runs.
#pragma once

#include <chrono>
#include <stop_token>

#include "qv/mux/tmux.h"

namespace qv::agent {

// How long a view may stay without a client: QUORVEL_VIEW_GRACE_SECONDS (a
// whole number above 0, for tests), else 10 min; a view whose client is known
// to have left waits mux::kReturnGrace at most.
std::chrono::seconds ViewGrace();

// Reaps the driver's idle views every while (a quarter of the grace, from
// 1 s to 60 s) until `stop`; returns at once for a driver without views.
void ReapViews(std::stop_token stop, const mux::Tmux& tmux, std::chrono::seconds grace);

}  // namespace qv::agent
