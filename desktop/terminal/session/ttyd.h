// One connection of a share session's terminal: the terminal token, the
// share's terminal socket (websocket, subprotocol "tty"), the first message
// with the token and the size, then the pump: output into the terminal,
// titles into the session's title, the session's input out as input and
// resize frames, until the socket ends, goes silent, or the pane closes.
// Runs on the session task's strand; included by the session's sources.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/core/share/api.h"
#include "desktop/terminal/session/session.h"
#include "desktop/terminal/session/wakeup.h"
#include "desktop/terminal/vt/processor.h"

namespace desktop::terminal {

struct SocketOutcome {
  enum class Kind { HttpStatus, Unreachable, Closed, Dropped, InputClosed };
  Kind kind = Kind::Dropped;
  uint16_t status = 0;  // HttpStatus
  std::string message;  // Unreachable
  uint16_t code = 0;    // Closed
  std::string reason;   // Closed

  static SocketOutcome http_status(uint16_t s) { return {Kind::HttpStatus, s, {}, 0, {}}; }
  static SocketOutcome unreachable(std::string m) {
    return {Kind::Unreachable, 0, std::move(m), 0, {}};
  }
  static SocketOutcome closed(uint16_t c, std::string r) {
    return {Kind::Closed, 0, {}, c, std::move(r)};
  }
  static SocketOutcome dropped() { return {}; }
  static SocketOutcome input_closed() { return {Kind::InputClosed, 0, {}, 0, {}}; }
};

// Timings of the protocol.
struct SocketTimings {
  std::chrono::milliseconds token{10000};
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds send{10000};
  std::chrono::milliseconds close{2000};
  std::chrono::milliseconds keepalive{15000};
  std::chrono::milliseconds silence{75000};
};

using TimePoint = std::chrono::steady_clock::time_point;

// `wake` is the task's wake-up, which the session's input queue calls.
boost::asio::awaitable<SocketOutcome> run_terminal_socket(
    core::ShareClient client, std::string session, std::string client_id,
    std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared, Wakeup& wake,
    Processor& processor, std::optional<TimePoint>& connected_at, SocketTimings timings = {});

// The auth header's value may not hold control characters.
bool credential_ok(std::string_view value);

}  // namespace desktop::terminal
