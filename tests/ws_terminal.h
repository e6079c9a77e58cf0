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

  Terminal(int port, const std::string& query, const Headers& headers);

  // Whether the socket opened, and if not the status of the refusal.
  bool open() const;
  int status() const;
  std::string error() const;
  std::string protocol() const;
  // A field of the opening handshake's answer.
  std::string header(const std::string& name) const;

  void send_text(const std::string& s);
  void send(char kind, const std::string& payload);

  // Reads output until `needle` appears; false at the deadline or on a close.
  bool read_until(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(15));
  // Reads output until `done` holds of all of it.
  bool read_until_output(const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds limit = std::chrono::seconds(15));

  // Reads until the socket closes; the close code, or 0.
  int closed_with(std::chrono::seconds limit = std::chrono::seconds(15));

  const std::string& output() const;
  std::string close_reason() const;

 private:
  bool read_one();

  base::net::WebSocketClient ws_;
  int status_ = 0;
  std::string output_;
};

}  // namespace qv::testing
