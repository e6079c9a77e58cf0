// A blocking websocket client with its own event loop, for tests, benchmarks
// and small tools. It reads all along in the background of every call, so
// the peer's pings are answered and its messages kept until they are asked
// for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/net/websocket.h"

namespace base::net {

class WebSocketClient {
 public:
  WebSocketClient();
  ~WebSocketClient();  // ends the connection at once
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Connects and opens: 101 when open, else the status of the refusal, or
  // -1 when no answer came (error() says why).
  int Open(WebSocket::DialOptions how);

  bool open() const;
  std::string error() const;
  // A field and the body of the opening handshake's answer.
  std::string header(std::string_view name) const;
  std::string body() const;

  // One message, waiting at most the limit for it to be written.
  bool Send(std::string_view data, bool text = true,
            std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next message; nothing when the socket has closed or the limit passed
  // first (closed() tells which).
  std::optional<Message> Next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends the close and waits (at most the limit) for the peer's.
  void Close(uint16_t code = 1000, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until the socket closes; whether it did within the limit. Messages
  // that come meanwhile are kept.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));

  bool closed() const;
  // The close code and reason the peer sent (0 when none).
  uint16_t close_code() const;
  std::string close_reason() const;
  // The pings that came so far.
  int pings() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace base::net
