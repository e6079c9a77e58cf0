#include "base/net/websocket_client.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <memory>

namespace base::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct WebSocketClient::State {
  asio::io_context io;
  WebSocket ws;
  bool opened = false;
  bool reading = false;
  bool closed = false;
  int pings = 0;
  std::deque<Message> inbox;
  // Messages wait here for the one writer: the socket takes one write at a
  // time, and a Send whose wait ended leaves its message under way.
  struct Outgoing {
    std::string bytes;
    bool text = true;
    std::shared_ptr<std::optional<Outcome>> sent;
  };
  std::deque<Outgoing> outbox;
  bool writing = false;

  // Runs the loop until `done` holds or the limit passes; whether it holds.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      auto now = Clock::now();
      if (now >= end) return false;
      if (io.stopped()) io.restart();
      if (io.run_one_for(end - now) == 0 && io.stopped() && !reading) return done();
    }
    return true;
  }

  asio::awaitable<void> writer() {
    while (!outbox.empty()) {
      Outgoing next = std::move(outbox.front());
      outbox.pop_front();
      *next.sent = co_await ws.write(next.bytes, next.text);
    }
    writing = false;
  }

  asio::awaitable<void> reader() {
    reading = true;
    for (;;) {
      Message m;
      if (co_await ws.read(m) != Outcome::done) break;
      inbox.push_back(std::move(m));
    }
    closed = true;
    reading = false;
  }
};

WebSocketClient::WebSocketClient() : st_(std::make_unique<State>()) {}

WebSocketClient::~WebSocketClient() {
  st_->ws.abort();
  st_->pump([this] { return !st_->reading; }, std::chrono::seconds(2));
}

int WebSocketClient::Open(WebSocket::DialOptions how) {
  auto& s = *st_;
  // The flag outlives this call: a dial that ends after the wait ends on a
  // later turn of the loop.
  auto dialled = std::make_shared<bool>(false);
  auto limit = how.timeout + std::chrono::seconds(5);
  asio::co_spawn(s.io, WebSocket::Dial(s.io.get_executor(), std::move(how)),
                 [&s, dialled](std::exception_ptr, WebSocket ws) {
                   s.ws = std::move(ws);
                   *dialled = true;
                 });
  s.pump([&] { return *dialled; }, limit);
  if (!s.ws.open()) {
    s.closed = true;
    int status = s.ws.status();
    return status > 0 ? status : -1;
  }
  s.opened = true;
  s.ws.on_control([st = st_.get()](Control c) {
    if (c == Control::ping) ++st->pings;
  });
  asio::co_spawn(s.io, s.reader(), asio::detached);
  return 101;
}

bool WebSocketClient::open() const {
  return st_->opened && !st_->closed;
}
std::string WebSocketClient::error() const {
  return st_->ws.error();
}
std::string WebSocketClient::header(std::string_view name) const {
  return st_->ws.header(name);
}
std::string WebSocketClient::body() const {
  return st_->ws.body();
}

bool WebSocketClient::Send(std::string_view data, bool text, std::chrono::milliseconds limit) {
  auto& s = *st_;
  if (!s.opened) return false;
  // A write still going when the wait ends finishes on a later turn of the
  // loop, so what it reports to must outlive this call.
  auto sent = std::make_shared<std::optional<Outcome>>();
  s.outbox.push_back({std::string(data), text, sent});
  if (!s.writing) {
    s.writing = true;
    asio::co_spawn(s.io, s.writer(), asio::detached);
  }
  s.pump([&] { return sent->has_value(); }, limit);
  return *sent == Outcome::done;
}

std::optional<Message> WebSocketClient::Next(std::chrono::milliseconds limit) {
  auto& s = *st_;
  s.pump([&] { return !s.inbox.empty() || s.closed; }, limit);
  if (s.inbox.empty()) return std::nullopt;
  Message m = std::move(s.inbox.front());
  s.inbox.pop_front();
  return m;
}

void WebSocketClient::Close(uint16_t code, std::chrono::milliseconds limit) {
  auto& s = *st_;
  if (!s.opened || s.closed) return;
  // The close is a write too: it waits for the messages under way.
  auto end = Clock::now() + limit;
  s.pump([&] { return !s.writing; }, limit);
  limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(Clock::duration::zero(), end - Clock::now()));
  asio::co_spawn(
      s.io,
      [](WebSocket& ws, uint16_t c) -> asio::awaitable<void> { co_await ws.close(c); }(s.ws, code),
      asio::detached);
  s.pump([&] { return s.closed; }, limit);
}

bool WebSocketClient::WaitClosed(std::chrono::milliseconds limit) {
  return st_->pump([this] { return st_->closed; }, limit);
}

bool WebSocketClient::closed() const {
  return st_->closed;
}
uint16_t WebSocketClient::close_code() const {
  return st_->ws.close_code();
}
std::string WebSocketClient::close_reason() const {
  return st_->ws.close_reason();
}
int WebSocketClient::pings() const {
  return st_->pings;
}

}  // namespace base::net
