// The share's way out (GET /api/route and the relay's status): the route in
// effect, the one chosen, the tunnel's and the tailnet's pictures and one row
// per way the share can be reached; and the relay's short status. The share
// writes them (qv/route/status.cpp, the tailnet qv/route/tailscale.cpp) in
// these orders; each field function takes a binding whose members are named
// for the keys (`...NamesOf<R>` for a record spelled as the keys are), so
// that a member is bound to its key by name. The command line reads them as
// the records below, and writes PUT /api/relay's and PUT /api/route's bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"
#include "base/wire/tunnel.h"

namespace base::wire {

// `chosen` only when a route was saved, `note` only when there is one.
template <class B>
constexpr auto route_state_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("mode", B::mode),       omit_empty("chosen", B::chosen),
                    omit_empty("note", B::note),      defaulted("tunnel", B::tunnel),
                    defaulted("tailnet", B::tailnet), defaulted("options", B::options)};
}
template <class R>
struct RouteStateNamesOf {
  static constexpr auto mode = &R::mode;
  static constexpr auto chosen = &R::chosen;
  static constexpr auto note = &R::note;
  static constexpr auto tunnel = &R::tunnel;
  static constexpr auto tailnet = &R::tailnet;
  static constexpr auto options = &R::options;
};

// One way out: whether it is there and why not; the relay's server once one
// is set, and the plan a paid way needs.
template <class B>
constexpr auto route_option_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("mode", B::mode), defaulted("available", B::available),
                    omit_empty("note", B::note), omit_empty("server", B::server),
                    omit_empty("plan", B::plan)};
}
template <class R>
struct RouteOptionNamesOf {
  static constexpr auto mode = &R::mode;
  static constexpr auto available = &R::available;
  static constexpr auto note = &R::note;
  static constexpr auto server = &R::server;
  static constexpr auto plan = &R::plan;
};

// The relay's status: the route in effect, the relay's server while it is
// the route, and the tunnel.
template <class B>
constexpr auto relay_status_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("mode", B::mode), omit_empty("server", B::server),
                    defaulted("tunnel", B::tunnel)};
}
template <class R>
struct RelayStatusNamesOf {
  static constexpr auto mode = &R::mode;
  static constexpr auto server = &R::server;
  static constexpr auto tunnel = &R::tunnel;
};

// This machine's tailnet: whether it is on one, its address and name there
// once it has them, and whether the tailnet gives it certificates.
template <class B>
constexpr auto tailnet_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("joined", B::joined), omit_empty("ip", B::ip),
                    omit_empty("dnsName", B::dnsName), defaulted("https", B::https)};
}
template <class R>
struct TailnetNamesOf {
  static constexpr auto joined = &R::joined;
  static constexpr auto ip = &R::ip;
  static constexpr auto dnsName = &R::dnsName;
  static constexpr auto https = &R::https;
};

// PUT /api/relay's body (and the relay of PUT /api/route's): the relay's
// address and the token its operator issued for this machine. The share
// reads it strictly: a key of another type refuses the body.
struct RelayAsk {
  std::string server;
  std::string token;
};

// PUT /api/route's body: the route to take and, for the relay, a relay to
// set with it (none: the one saved). Read strictly, like the relay's.
struct RouteAsk {
  std::string mode;
  std::optional<RelayAsk> relay;
};

struct TailnetState {
  bool joined = false;
  std::string ip;
  std::string dnsName;
  bool https = false;
};

struct RouteOption {
  std::string mode;
  bool available = false;
  std::string note;
  std::string server;
  std::string plan;
};

struct RouteState {
  std::string mode;
  std::string chosen;
  std::string note;
  TunnelState tunnel;
  TailnetState tailnet;
  std::vector<RouteOption> options;
};

struct RelayState {
  std::string mode;
  std::string server;
  TunnelState tunnel;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::TailnetState> {
  static constexpr std::string_view name = "Tailnet";
  using R = base::wire::TailnetState;
  static constexpr auto fields = base::wire::tailnet_fields<base::wire::TailnetNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::RouteOption> {
  static constexpr std::string_view name = "RouteOption";
  using R = base::wire::RouteOption;
  static constexpr auto fields =
      base::wire::route_option_fields<base::wire::RouteOptionNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::RouteState> {
  static constexpr std::string_view name = "Route";
  using R = base::wire::RouteState;
  static constexpr auto fields = base::wire::route_state_fields<base::wire::RouteStateNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::RelayState> {
  static constexpr std::string_view name = "Relay";
  using R = base::wire::RelayState;
  static constexpr auto fields =
      base::wire::relay_status_fields<base::wire::RelayStatusNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::RelayAsk> {
  using R = base::wire::RelayAsk;
  static constexpr std::string_view name = "RelayAsk";
  static constexpr auto fields =
      std::tuple{defaulted("server", &R::server), defaulted("token", &R::token)};
};

template <>
struct base::records::Decl<base::wire::RouteAsk> {
  using R = base::wire::RouteAsk;
  static constexpr std::string_view name = "RouteAsk";
  static constexpr auto fields =
      std::tuple{required("mode", &R::mode), omit_empty("relay", &R::relay)};
};

// The routes; a change answers the way out as it is left, reconnecting.
namespace base::wire::routes {
inline constexpr Route<NoAsk, RelayState> relay{"GET", "/api/relay", "route"};
inline constexpr Route<RelayAsk, RelayState> relay_set{"PUT", "/api/relay", "route"};
inline constexpr Route<NoAsk, RelayState> relay_reset{"DELETE", "/api/relay", "route"};
inline constexpr Route<NoAsk, RouteState> route{"GET", "/api/route", "route"};
inline constexpr Route<RouteAsk, RouteState> route_set{"PUT", "/api/route", "route"};
}  // namespace base::wire::routes
