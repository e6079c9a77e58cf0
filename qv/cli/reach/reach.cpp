// The reach family: how other machines and the relay reach the share.
#include "qv/cli/verbs.h"

namespace qv::cli {

std::span<const Verb> reachVerbs() {
  static const std::vector<Verb> t = {
      {.name = "relay", .run = relayCommand, .flags = {{"--token", true}}},
      {.name = "route", .run = routeCommand},
      {.name = "__relay", .run = relayChildCommand, .flags = {{"--to", true}}},
      {.name = "__tailscale", .run = tailscaleCommand, .flags = {{"--to", true}}},
  };
  return t;
}

}  // namespace qv::cli
