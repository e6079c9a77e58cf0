// The one-line warnings about a running share's way in and its machine, and
// keeping agent.json's tunnel address current on the way.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv/cli/out.h"
#include "qv/state/state.h"

namespace qv::cli {

// The tunnel's state as a warning without colour or line end, or "". May
// rewrite the record (a new address or tunnel pid).
std::string liveTunnel(state::Agent& share);

// Whether agent.log says the tunnel was given up after it last named `url`.
bool lostInLog(const std::string& logPath, const std::string& url);

// The machine-health warning from /api/health (coloured as the palette
// says, no line end), or "".
std::string unwell(const state::Agent& share, const Palette& c = colours(stdout));
std::string unwellLine(const nlohmann::json& health, const Palette& c = colours(stdout));

// The one-time notice that this machine was taken off the account, or "".
std::string signedOutNotice();

// Why a share started now could not have a tunnel: the route in force runs
// cloudflared and none can be had. "" when a tunnel may start.
std::string tunnelUnavailable();

// The lines that say how to have a tunnel after all, without colour or
// line ends.
std::vector<std::string> tunnelSetupLines();

}  // namespace qv::cli
