// The reach family: how other machines and the relay reach the share.
#include "qv/cli/verbs.h"

namespace qv::cli {

std::span<const Verb> reachVerbs() {
  static const std::vector<Verb> t = {
      {"relay", relayCommand, false, {{"--token", true}}},
      {"route", routeCommand},
      {"__relay", relayChild, false, {{"--to", true}}},
      {"__tailscale", tailscaleChild, false, {{"--to", true}}},
  };
  return t;
}

}  // namespace qv::cli
