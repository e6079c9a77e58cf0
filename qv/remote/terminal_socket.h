// Another machine's terminal socket, used from plain threads: its own event
// loop runs on a thread it owns; one thread may read while others write
// (writes are taken one at a time), as a remote attach's pumps do.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/websocket.h"

namespace qv::remote {

class TerminalSocket {
 public:
  // Connects and opens: the socket, or nothing with `status` the refusal's
  // status (0 without an answer) and `error` why (of kind Unreachable when
  // nothing listened there; empty when the answer said nothing).
  static std::unique_ptr<TerminalSocket> Dial(base::net::WebSocket::DialOptions how, int& status,
                                              base::Error& error);
  ~TerminalSocket();  // ends the connection at once and stops its thread
  TerminalSocket(const TerminalSocket&) = delete;
  TerminalSocket& operator=(const TerminalSocket&) = delete;

  // One message, written within the limit (else the connection ends).
  bool Send(std::string_view data, bool text,
            std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next message; nothing when the socket has closed or the limit passed.
  std::optional<base::net::Message> Next(std::chrono::milliseconds limit);
  // Sends the close and waits (at most the limit) for the socket to end.
  void Close(uint16_t code, std::chrono::milliseconds limit);

  bool closed() const;
  uint16_t close_code() const;
  std::string close_reason() const;
  std::string error() const;

  struct State;

 private:
  explicit TerminalSocket(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace qv::remote
