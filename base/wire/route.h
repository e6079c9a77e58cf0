// The share's way out (GET /api/route and the relay's status): the route in
// effect, the one chosen, the tunnel's and the tailnet's pictures and one
// row per way the share can be reached; and the relay's short status. The
// share writes them (qv/route/status.cpp) in these orders; the field
// functions take the members in the order their parameters name.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

// `chosen` only when a route was saved, `note` only when there is one.
constexpr auto route_state_fields(auto mode, auto chosen, auto note, auto tunnel, auto tailnet,
                                  auto options) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("mode", mode),       omit_empty("chosen", chosen),
                    omit_empty("note", note),      defaulted("tunnel", tunnel),
                    defaulted("tailnet", tailnet), defaulted("options", options)};
}

// One way out: whether it is there and why not; the relay's server once one
// is set, and the plan a paid way needs.
constexpr auto route_option_fields(auto mode, auto available, auto note, auto server, auto plan) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("mode", mode), defaulted("available", available),
                    omit_empty("note", note), omit_empty("server", server),
                    omit_empty("plan", plan)};
}

// The relay's status: the route in effect, the relay's server while it is
// the route, and the tunnel.
constexpr auto relay_status_fields(auto mode, auto server, auto tunnel) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("mode", mode), omit_empty("server", server),
                    defaulted("tunnel", tunnel)};
}

}  // namespace base::wire
