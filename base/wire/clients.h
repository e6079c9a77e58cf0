// The share's live terminal clients (GET /api/clients: one row per client)
// and the body of POST /api/ptys/clean (the ttys to clean, or all of them,
// and whether to act or only look; its route is ptys.h's). The share writes the rows
// (qv/agent/relay.cpp) in this order and reads the body; each field function
// takes a binding whose members are named for the keys (`...NamesOf<R>` for a
// record spelled as the keys are), so that a member is bound to its key by
// name. And the one message of the websocket by which a client sees that a
// socket reaches the share (/api/diag/ws).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

// A client's own name, its device and its browser only when it gave them.
template <class B>
constexpr auto connected_client_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", B::id),
                    defaulted("session", B::session),
                    omit_empty("client", B::client),
                    defaulted("since", B::since),
                    defaulted("address", B::address),
                    omit_empty("device", B::device),
                    omit_empty("userAgent", B::userAgent),
                    omit_empty("deviceId", B::deviceId)};
}
template <class R>
struct ConnectedClientNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto session = &R::session;
  static constexpr auto client = &R::client;
  static constexpr auto since = &R::since;
  static constexpr auto address = &R::address;
  static constexpr auto device = &R::device;
  static constexpr auto userAgent = &R::userAgent;
  static constexpr auto deviceId = &R::deviceId;
};

// The ttys to clean, whether to act or only look, and the other way to
// name every tty (written only when set, so that a body naming ttys is
// the same bytes it always was).
template <class B>
constexpr auto ptys_clean_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("ttys", B::ttys), defaulted("run", B::run),
                    omit_empty("all", B::all)};
}
template <class R>
struct PtysCleanNamesOf {
  static constexpr auto ttys = &R::ttys;
  static constexpr auto run = &R::run;
  static constexpr auto all = &R::all;
};

// The diagnostic socket's message: the share's clock, Unix ms.
struct DiagHello {
  bool ok = true;
  int64_t at = 0;
};

// The body as the desktop and the page write it and the share reads it:
// the ttys it names (or all of them) and whether to act.
struct PtysCleanRequest {
  std::vector<std::string> ttys;
  bool run = false;
  bool all = false;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::PtysCleanRequest> {
  using R = base::wire::PtysCleanRequest;
  static constexpr std::string_view name = "PtysCleanRequest";
  static constexpr auto fields = base::wire::ptys_clean_fields<base::wire::PtysCleanNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::DiagHello> {
  using R = base::wire::DiagHello;
  static constexpr std::string_view name = "DiagHello";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("at", &R::at)};
};

// The routes. The clients' list and the diagnostic socket are not typed
// here; a client is disconnected by its id.
namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> clients{"GET", "/api/clients", "clients"};
inline constexpr Route<NoAsk, NoAnswer> client_end{"DELETE", "/api/clients/{id}", "clients"};
inline constexpr Route<NoAsk, NoAnswer> diag_socket{"GET", "/api/diag/ws", "clients"};
}  // namespace base::wire::routes
