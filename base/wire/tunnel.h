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
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto tunnel_status_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", B::state), omit_empty("url", B::url),
                    omit_empty("pid", B::pid), omit_empty("downSince", B::downSince)};
}
template <class R>
struct TunnelStatusNamesOf {
  static constexpr auto state = &R::state;
  static constexpr auto url = &R::url;
  static constexpr auto pid = &R::pid;
  static constexpr auto downSince = &R::downSince;
};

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
      base::wire::tunnel_status_fields<base::wire::TunnelStatusNamesOf<R>>();
};

// The route.
namespace base::wire::routes {
inline constexpr Route<NoAsk, TunnelState> tunnel{"GET", "/api/tunnel", "tunnel"};
}  // namespace base::wire::routes
