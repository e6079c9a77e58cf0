// The route: how other devices reach this machine's share. The user's
// choice in <home>/route.json, and the route in force given that choice and
// the relay record.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace qv::route {

// "tailscale", "cloudflare", "relay" or "cloud", in that order.
inline constexpr const char* kModes[] = {"tailscale", "cloudflare", "relay", "cloud"};

// The managed tunnel's note and refusal: it is not available yet.
inline constexpr const char* kCloudNote = "quorvel cloud, the managed tunnel, is not available yet";

struct Config {
  std::string mode;
};

// The mode, or "no route %q: tailscale, cloudflare, relay or cloud".
base::Result<std::string> Parse(const std::string& text);
// The saved choice; nothing when route.json does not exist.
base::Result<std::optional<Config>> Load(const std::string& home);
base::Status Save(const std::string& home, const std::string& mode);
// Whether the user chose a way to be reached: a valid route.json, or a
// complete relay record.
bool Chosen(const std::string& home);

struct Route {
  std::string mode;  // the mode in force
  std::string note;  // why it differs from the choice ("" when it does not)
};
Route Effective(const std::string& home);

}  // namespace qv::route
