// A share's terminal as another share (or any client) opens it: GET /token's
// answer and the first message on the terminal's websocket (the "tty"
// protocol, termd/protocol.h). The share's client of another machine
// (qv/remote) reads the one and writes the other from these fields.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

template <class B>
constexpr auto terminal_token_fields() {
  return std::tuple{base::records::defaulted("token", B::token)};
}
template <class R>
struct TerminalTokenNamesOf {
  static constexpr auto token = &R::token;
};

// The token, then the terminal's size.
template <class B>
constexpr auto terminal_hello_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("AuthToken", B::AuthToken), defaulted("columns", B::columns),
                    defaulted("rows", B::rows)};
}
template <class R>
struct TerminalHelloNamesOf {
  static constexpr auto AuthToken = &R::AuthToken;
  static constexpr auto columns = &R::columns;
  static constexpr auto rows = &R::rows;
};

}  // namespace base::wire
