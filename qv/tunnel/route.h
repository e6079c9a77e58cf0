// The route in force for the tunnel (<home>/route.json, <home>/relay.json):
// the least the keeper needs to pick its program.
#pragma once

#include <string>

namespace qv::tunnel {

struct Route {
  std::string mode;  // "relay", "tailscale" or "cloudflare"
  std::string note;  // why a chosen route is not the one in force
};

// The saved route, or the relay when one is set up, else Cloudflare.
Route Effective(const std::string& home);

}  // namespace qv::tunnel
