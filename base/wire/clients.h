// The share's live terminal clients (GET /api/clients: one row per client)
// and the body of POST /api/ptys/clean (the ttys to clean, or all of them,
// and whether to act or only look). The share writes the rows
// (qv/agent/relay.cpp) in this order and reads the body; the field
// functions take the members in the order their parameters name. And the
// one message of the websocket by which a client sees that a socket
// reaches the share (/api/diag/ws).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

// A client's own name, its device and its browser only when it gave them.
constexpr auto connected_client_fields(auto id, auto session, auto client, auto since, auto address,
                                       auto device, auto userAgent, auto deviceId) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", id),
                    defaulted("session", session),
                    omit_empty("client", client),
                    defaulted("since", since),
                    defaulted("address", address),
                    omit_empty("device", device),
                    omit_empty("userAgent", userAgent),
                    omit_empty("deviceId", deviceId)};
}

// What the desktop sends, and the share's other way to name every tty.
constexpr auto ptys_clean_fields(auto ttys, auto run) {
  using base::records::defaulted;
  return std::tuple{defaulted("ttys", ttys), defaulted("run", run)};
}
constexpr auto ptys_clean_all_fields(auto all) {
  return std::tuple{base::records::defaulted("all", all)};
}

// The diagnostic socket's message: the share's clock, Unix ms.
struct DiagHello {
  bool ok = true;
  int64_t at = 0;
};

// The body as the desktop writes it: the ttys it names and whether to act.
struct PtysCleanRequest {
  std::vector<std::string> ttys;
  bool run = false;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::PtysCleanRequest> {
  using R = base::wire::PtysCleanRequest;
  static constexpr std::string_view name = "PtysCleanRequest";
  static constexpr auto fields = base::wire::ptys_clean_fields(&R::ttys, &R::run);
};

template <>
struct base::records::Decl<base::wire::DiagHello> {
  using R = base::wire::DiagHello;
  static constexpr std::string_view name = "DiagHello";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("at", &R::at)};
};
