// What the start verb reads from <home>/agent.log, where the share it
// launched writes: the tunnel's address, and its last words on a failure.
#pragma once

#include <chrono>
#include <string>

#include "qv/cli/share/launch.h"
#include "qv/state/state.h"

namespace qv::cli {

// The last n lines of a text file, trimmed; "" when it cannot be read.
std::string tail(const std::string& path, int n);

// The tunnel address that shows up in agent.log within the limit, or "".
// The first "fetching cloudflared" moves the deadline to 240 s from then,
// once. Gives up at once when the launched share has exited.
std::string waitForURL(std::chrono::milliseconds limit, const ExitSignal* exited = nullptr);

// A share recorded without a tunnel address takes one found in agent.log
// since, with its join link, and the record is written.
void lateTunnel(state::Agent& share);

}  // namespace qv::cli
