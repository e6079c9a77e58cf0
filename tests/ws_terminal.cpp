/*
 * Dials a websocket on construction, then gathers its incoming messages into one growing string of
 * terminal output. Both waiting loops pull messages through read_one, the sole writer of that
 * string, so text read during one wait stays visible to the next.
 */
#include "tests/ws_terminal.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "base/net/websocket_client.h"

namespace qv::testing {

Terminal::Terminal(int port, const std::string& query, const Headers& headers) {
  base::net::WebSocket::DialOptions how;
  how.port = port;
  how.target = "/ws?" + query;
  how.headers = headers;
  how.subprotocol = "tty";
  how.timeout = std::chrono::seconds(20);
  status_ = ws_.Open(std::move(how));
}

bool Terminal::open() const {
  // 101 is HTTP's Switching Protocols, the answer that accepts a websocket upgrade.
  return status_ == 101;
}

int Terminal::status() const {
  return status_;
}

std::string Terminal::error() const {
  return ws_.error() + " [" + ws_.body() + "]";
}

std::string Terminal::protocol() const {
  return ws_.header("sec-websocket-protocol");
}

std::string Terminal::header(const std::string& name) const {
  return ws_.header(name);
}

void Terminal::send_text(const std::string& s) {
  ws_.Send(s, true);
}

void Terminal::send(char kind, const std::string& payload) {
  ws_.Send(std::string(1, kind) + payload, false);
}

bool Terminal::read_until(const std::string& needle, std::chrono::seconds limit) {
  return read_until_output(
      [&](const std::string& out) { return out.find(needle) != std::string::npos; }, limit);
}

bool Terminal::read_until_output(const std::function<bool(const std::string&)>& done,
                                 std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Testing all the text before each read finds a needle split across messages, and one that
  // arrived earlier matches at once.
  while (!done(output_)) {
    if (std::chrono::steady_clock::now() > deadline || !read_one()) return false;
  }
  return true;
}

int Terminal::closed_with(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && read_one()) {
  }
  return ws_.close_code();
}

const std::string& Terminal::output() const {
  return output_;
}

std::string Terminal::close_reason() const {
  return ws_.close_reason();
}

bool Terminal::read_one() {
  auto m = ws_.Next(std::chrono::seconds(5));
  if (!m) return false;
  // The first byte is the message kind: "0ls" appends "ls", while empty messages and other kinds
  // are dropped but still count as a successful read.
  if (!m->data.empty() && m->data[0] == '0') output_ += m->data.substr(1);
  return true;
}

}  // namespace qv::testing
