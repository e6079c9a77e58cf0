#include "qv/stream/stream.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "base/net/websocket.h"
#include "base/record.h"
#include "base/wire/stream.h"
#include "qv/api/connection.h"

template <>
struct base::records::Decl<qv::stream::Event> {
  using R = qv::stream::Event;
  // Each key's member, by name.
  struct Names {
    static constexpr auto data = &R::Data;
    static constexpr auto event = &R::Name;
    static constexpr auto id = &R::Seq;
  };
  static constexpr auto fields = base::wire::stream_message_fields<Names>();
};

namespace qv::stream {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::chrono::milliseconds PingPeriod{15000};

bool IsWebsocket(const api::Request& r) {
  std::string up = r.headers.get("upgrade");
  std::transform(up.begin(), up.end(), up.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return up == "websocket";
}

std::string encode(const nlohmann::ordered_json& value) {
  try {
    return api::EncodeJSON(value, /*html=*/false);
  } catch (...) {
    return {};
  }
}

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A websocket message must be written, and a ping answered, within this.
constexpr auto kSocketLimit = 30s;
constexpr auto kCloseLimit = 5s;

// The stream's end, once: the queue wakes nobody any more and the producer
// lets go of it.
void finish(Source& s) {
  if (s.queue) s.queue->SetWake(nullptr);
  if (auto stop = std::move(s.stop)) stop();
  s.stop = nullptr;
}

// A stream's login ended (its sign-out): the stream ends at once.
struct SignedOut {
  std::mutex mu;
  bool out = false;
  std::function<void()> wake;

  static std::shared_ptr<void> Watch(const std::shared_ptr<SignedOut>& s,
                                     const std::shared_ptr<api::CredentialEnd>& login) {
    if (!login) return nullptr;
    return login->Watch([s] {
      std::function<void()> wake;
      {
        std::lock_guard lock(s->mu);
        s->out = true;
        wake = s->wake;
      }
      if (wake) wake();
    });
  }
  void SetWake(std::function<void()> w) {
    std::lock_guard lock(mu);
    wake = std::move(w);
  }
  bool Out() {
    std::lock_guard lock(mu);
    return out;
  }
};

// Server-sent events: a feed that the connection's task writes.
class EventFeed : public api::Feed {
 public:
  EventFeed(Source source, const std::shared_ptr<api::CredentialEnd>& login)
      : src_(std::move(source)), signed_out_(SignedOut::Watch(out_, login)) {}
  ~EventFeed() override { finish(src_); }

  void Start(std::function<void()> wake) override {
    next_ping_ = Clock::now() + PingPeriod;
    out_->SetWake(wake);
    if (src_.queue) src_.queue->SetWake(std::move(wake));
  }

  Step Next() override {
    Step step;
    if (out_->Out()) {
      step.done = true;
      return step;
    }
    for (const auto& e : src_.first) add(step.bytes, e);
    src_.first.clear();
    bool closed = !src_.queue;
    std::vector<Event> events;
    if (src_.queue) events = src_.queue->Take(closed);
    for (const auto& e : events) add(step.bytes, e);
    // A closed queue ends the stream after what it held: its producer is
    // done, or let it go.
    if (closed) {
      step.done = true;
      return step;
    }
    const auto now = Clock::now();
    if (now >= next_ping_) {
      step.bytes += ": ping\n\n";
      while (next_ping_ <= now) next_ping_ += PingPeriod;
    }
    step.due = next_ping_;
    return step;
  }

  void End() override { finish(src_); }

 private:
  static void add(std::string& out, const Event& e) {
    out += fmt::format("event: {}\nid: {}\ndata: {}\n\n", e.Name, e.Seq, encode(e.Data));
  }

  Source src_;
  Clock::time_point next_ping_;
  std::shared_ptr<SignedOut> out_ = std::make_shared<SignedOut>();
  std::shared_ptr<void> signed_out_;
};

void serveSSE(api::ResponseWriter& w, Source source,
              const std::shared_ptr<api::CredentialEnd>& login) {
  if (!w.CanStream()) {
    w.header().set("content-type", "application/json;charset=utf-8");
    w.WriteHeader(500);
    w.Write(R"({"error":"streaming unsupported"})");
    finish(source);
    return;
  }
  w.header().set("content-type", "text/event-stream; charset=utf-8");
  w.header().set("cache-control", "no-store, no-transform");
  w.header().set("x-accel-buffering", "no");
  w.WriteHeader(200);
  w.Stream(std::make_unique<EventFeed>(std::move(source), login));
}

// The websocket form: one task writes (events, pings, the close) and wakes
// on its queue, its reader and its timers; a reader answers control frames.
struct Socket {
  explicit Socket(const asio::any_io_executor& ex) : timer(ex) {}

  // From any thread.
  static void poke(const std::shared_ptr<Socket>& s) {
    s->woken = true;
    asio::post(s->timer.get_executor(), [s] { s->timer.cancel(); });
  }

  base::net::WebSocket ws;
  asio::steady_timer timer;
  std::atomic<bool> woken{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> signed_out{false};
  // On the socket's strand:
  bool ended = false;      // the connection closed or failed
  bool data_came = false;  // the client sent a message, which is not part of the protocol
  bool reading = false;
  bool pong = false;
};

awaitable<void> reader(std::shared_ptr<Socket> s) {
  s->reading = true;
  base::net::Message m;
  if (co_await s->ws.read(m) == base::net::Outcome::done) s->data_came = true;
  s->ended = true;
  s->reading = false;
  s->timer.cancel();
}

// Writes one event; false when the write failed.
awaitable<bool> send(Socket& s, const Event& e) {
  // The data keeps its own keys' order.
  co_return co_await s.ws.write(encode(base::records::write(e)), true, kSocketLimit) ==
      base::net::Outcome::done;
}

awaitable<void> serveSocket(api::ConnectionPtr conn, Source src,
                            std::shared_ptr<api::CredentialEnd> login) {
  auto s = std::make_shared<Socket>(base::net::ExecutorOf(conn->socket));
  auto hold = conn->Track([s] {
    s->stopping = true;
    Socket::poke(s);
  });
  auto signed_out = login ? login->Watch([s] {
    s->signed_out = true;
    s->stopping = true;
    Socket::poke(s);
  })
                          : nullptr;
  base::net::WebSocket::AcceptOptions accept;
  accept.target = conn->target;
  accept.headers = std::move(conn->headers);
  s->ws = co_await base::net::WebSocket::Accept(std::move(conn->socket), std::move(accept));
  conn.reset();
  if (!s->ws.open()) {
    finish(src);
    co_return;
  }
  s->ws.on_control([raw = s.get()](base::net::Control c) {
    if (c == base::net::Control::pong) raw->pong = true;
  });
  asio::co_spawn(s->timer.get_executor(), reader(s), asio::detached);
  if (src.queue) src.queue->SetWake([s] { Socket::poke(s); });

  bool gone = false;
  for (const auto& e : src.first)
    if (!gone && !co_await send(*s, e)) gone = true;
  auto next_ping = Clock::now() + PingPeriod;
  std::optional<Clock::time_point> pong_due;
  while (!gone && !s->ended && !s->stopping) {
    s->woken = false;
    bool closed = !src.queue;
    std::vector<Event> events;
    if (src.queue) events = src.queue->Take(closed);
    for (const auto& e : events)
      if (!gone && !co_await send(*s, e)) gone = true;
    if (gone || closed) break;
    const auto now = Clock::now();
    if (pong_due && s->pong) pong_due.reset();
    if (pong_due && now >= *pong_due) break;  // the client stopped answering
    if (now >= next_ping) {
      while (next_ping <= now) next_ping += PingPeriod;
      s->pong = false;
      if (co_await s->ws.ping() != base::net::Outcome::done) break;
      pong_due = Clock::now() + kSocketLimit;
    }
    if (s->woken || s->ended) continue;
    s->timer.expires_at(pong_due ? std::min(next_ping, *pong_due) : next_ping);
    co_await s->timer.async_wait(use_tuple);
  }
  finish(src);
  if (!gone && (!s->ended || s->data_came)) {
    s->ws.set_timeouts(kCloseLimit);
    // A sign-out closes the way the terminal sockets do, so the page knows.
    if (s->signed_out && !s->data_came)
      co_await s->ws.close(4003, "signed out");
    else
      co_await s->ws.close(s->data_came ? 1008 : 1000);
  }
  s->ws.abort();
  while (s->reading) {
    s->timer.expires_after(kCloseLimit);
    co_await s->timer.async_wait(use_tuple);
  }
}

void serveWebsocket(api::ResponseWriter& w, Source source,
                    std::shared_ptr<api::CredentialEnd> login) {
  api::ConnectionPtr conn = w.TakeOver();
  if (!conn) {
    finish(source);
    return;
  }
  auto ex = base::net::ExecutorOf(conn->socket);
  asio::co_spawn(ex, serveSocket(std::move(conn), std::move(source), std::move(login)),
                 asio::detached);
}

}  // namespace

void Serve(api::ResponseWriter& w, api::Request& r, Source source) {
  if (IsWebsocket(r)) {
    serveWebsocket(w, std::move(source), r.login);
  } else {
    serveSSE(w, std::move(source), r.login);
  }
}

}  // namespace qv::stream
