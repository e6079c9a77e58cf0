// A share's terminal as another share (or any client) opens it: GET /token's
// answer and the first message on the terminal's websocket (the "tty"
// protocol, termd/protocol.h). The share's client of another machine
// (qv/remote) reads the one and writes the other from these fields.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

constexpr auto terminal_token_fields(auto token) {
  return std::tuple{base::records::defaulted("token", token)};
}

// The token, then the terminal's size.
constexpr auto terminal_hello_fields(auto AuthToken, auto columns, auto rows) {
  using base::records::defaulted;
  return std::tuple{defaulted("AuthToken", AuthToken), defaulted("columns", columns),
                    defaulted("rows", rows)};
}

}  // namespace base::wire
