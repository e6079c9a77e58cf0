// The tunnel's status (GET /api/tunnel, and the tunnel of GET /api/route
// and /api/relay): its state, and its address, its process and since when
// it is down once it has them. The share writes it (qv/tunnel) from its
// own record bound to these fields; the command line reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

constexpr auto tunnel_status_fields(auto state, auto url, auto pid, auto downSince) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", state), omit_empty("url", url), omit_empty("pid", pid),
                    omit_empty("downSince", downSince)};
}

struct TunnelState {
  std::string state;  // "connecting", "up", "unreachable", "down"; "off": no tunnel
  std::string url;
  int pid = 0;
  int64_t downSince = 0;  // Unix ms
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::TunnelState> {
  static constexpr std::string_view name = "Tunnel";
  using R = base::wire::TunnelState;
  static constexpr auto fields =
      base::wire::tunnel_status_fields(&R::state, &R::url, &R::pid, &R::downSince);
};
