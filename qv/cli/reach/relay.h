// The relay and route verbs (`qv relay`, `qv route`), the tunnel children
// the share starts (`__relay`, `__tailscale`), and the first start's route
// offer with the banner's via line.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/wire/route.h"
#include "qv/route/tailscale.h"
#include "qv/state/state.h"

namespace qv::cli {

// How a mode is described: "your relay", "Tailscale, <name>", ...
std::string describeMode(const std::string& mode, const route::Tailnet& tailnet);

// A secret from the terminal, not echoed (a line from `in` when it is not a
// terminal), trimmed.
std::string readSecret(std::FILE* in);

// The route offer's parts.
std::string askRoute(std::FILE* in, std::FILE* out, const route::Tailnet& t);
bool askRelay(std::FILE* in, std::FILE* out);
std::string routeOfferMarker();
bool offeredRoute();
void markRouteOffered();
void offerRoute();

// Whether the share (an answering one, or none) serves this machine only,
// without any tunnel (started with --no-tunnel, or without the tunnel it
// could not start).
bool runningWithoutTunnel(const std::optional<state::Agent>& share);
// The via line's text when such a share runs, and the way a start with a
// tunnel would take after it.
std::string noTunnelWay(const std::string& wayOfAStart);

// The route status: the share's answer, or the same built here.
nlohmann::ordered_json routeNow(const std::optional<state::Agent>& share);
// The route status worked out from the home folder alone, the tunnel "off".
nlohmann::ordered_json localRoute();
// A route status as far as it reads: anything else is empty.
base::wire::RouteState readRoute(const nlohmann::ordered_json& status);
// Its tailnet as `describeMode` takes it.
route::Tailnet tailnetOf(const base::wire::TailnetState& tailnet);

}  // namespace qv::cli
