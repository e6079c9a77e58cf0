// A terminal socket on a share's /ws: the "tty" protocol over the shared
// websocket client (base/net/websocket_client.h).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/net/websocket_client.h"

namespace qv::testing {

class Terminal {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  Terminal(int port, const std::string& query, const Headers& headers) {
    base::net::WebSocket::DialOptions how;
    how.port = port;
    how.target = "/ws?" + query;
    how.headers = headers;
    how.subprotocol = "tty";
    how.timeout = std::chrono::seconds(20);
    status_ = ws_.Open(std::move(how));
  }

  // Whether the socket opened, and if not the status of the refusal.
  bool open() const { return status_ == 101; }
  int status() const { return status_; }
  std::string error() const { return ws_.error() + " [" + ws_.body() + "]"; }
  std::string protocol() const { return ws_.header("sec-websocket-protocol"); }

  void send_text(const std::string& s) { ws_.Send(s, true); }
  void send(char kind, const std::string& payload) {
    ws_.Send(std::string(1, kind) + payload, false);
  }

  // Reads output until `needle` appears; false at the deadline or on a close.
  bool read_until(const std::string& needle,
                  std::chrono::seconds limit = std::chrono::seconds(15)) {
    return read_until_output(
        [&](const std::string& out) { return out.find(needle) != std::string::npos; }, limit);
  }
  // Reads output until `done` holds of all of it.
  bool read_until_output(const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      if (std::chrono::steady_clock::now() > deadline || !read_one()) return false;
    }
    return true;
  }

  // Reads until the socket closes; the close code, or 0.
  int closed_with(std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && read_one()) {
    }
    return ws_.close_code();
  }

  const std::string& output() const { return output_; }
  std::string close_reason() const { return ws_.close_reason(); }

 private:
  bool read_one() {
    auto m = ws_.Next(std::chrono::seconds(5));
    if (!m) return false;
    if (!m->data.empty() && m->data[0] == '0') output_ += m->data.substr(1);
    return true;
  }

  base::net::WebSocketClient ws_;
  int status_ = 0;
  std::string output_;
};

}  // namespace qv::testing
