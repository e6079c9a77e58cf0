// The route status the share answers on /api/route and the route verb
// builds itself when no share answers: the mode in force, the choice, the
// tunnel, the tailnet and one row per route.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "qv/route/tailscale.h"

namespace qv::route {

// `tunnel` is the tunnel's status as the share gives it ({"state":"off"}
// without a tunnel).
nlohmann::ordered_json Snapshot(const std::string& home, const nlohmann::ordered_json& tunnel,
                                const Tailnet& tailnet);

// The relay status: the mode in force, the relay's server when that mode is
// "relay", and the tunnel.
nlohmann::ordered_json RelayStatus(const std::string& home, const nlohmann::ordered_json& tunnel);

}  // namespace qv::route
