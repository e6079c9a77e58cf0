#include "qv/stream/stream.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <thread>

#include "qv/api/connection.h"

namespace qv::stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using ws_stream = websocket::stream<beast::tcp_stream>;
using namespace std::chrono_literals;

std::chrono::milliseconds PingPeriod{15000};

Cancel::Cancel(std::shared_ptr<const api::Signal> request)
    : request_(std::move(request)), own_(std::make_shared<api::Signal>()) {}

bool Cancel::fired() const { return own_->fired() || (request_ && request_->fired()); }

void Cancel::fire() { own_->fire(); }

bool Cancel::wait_for(std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!fired()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    own_->wait_for(std::min(left, std::chrono::milliseconds(100)));
  }
  return true;
}

bool IsWebsocket(const api::Request& r) {
  std::string up = r.headers.get("upgrade");
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return up == "websocket";
}

std::string encode(const nlohmann::ordered_json& value) {
  try {
    std::string s = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  } catch (...) {
    return {};
  }
}

namespace {

// Ticks every PingPeriod until the stream ends; a failed ping ends it.
std::thread pinger(Cancel& cancel, std::function<bool()> ping) {
  return std::thread([&cancel, ping = std::move(ping)] {
    while (!cancel.wait_for(PingPeriod)) {
      if (!ping()) {
        cancel.fire();
        return;
      }
    }
  });
}

void serveSSE(api::ResponseWriter& w, api::Request& r, const Producer& producer) {
  if (!w.CanFlush()) {
    w.header().set("content-type", "application/json;charset=utf-8");
    w.WriteHeader(500);
    w.Write(R"({"error":"streaming unsupported"})");
    return;
  }
  w.header().set("content-type", "text/event-stream; charset=utf-8");
  w.header().set("cache-control", "no-store, no-transform");
  w.header().set("x-accel-buffering", "no");
  w.WriteHeader(200);
  std::mutex mu;
  bool gone = !w.Flush();
  Cancel cancel(r.done);
  auto write = [&](const std::string& frame) {
    std::lock_guard lock(mu);
    if (gone) return false;
    if (!w.Write(frame) || !w.Flush()) {
      gone = true;
      return false;
    }
    return true;
  };
  std::thread ping = pinger(cancel, [&] { return write(": ping\n\n"); });
  producer(cancel, [&](const std::string& event, int64_t id, const nlohmann::ordered_json& data) {
    return write(fmt::format("event: {}\nid: {}\ndata: {}\n\n", event, id, encode(data)));
  });
  cancel.fire();
  ping.join();
}

// A websocket whose operations all run on its connection's strand; the
// producer's thread waits for each to finish.
struct Socket : std::enable_shared_from_this<Socket> {
  explicit Socket(api::ConnectionPtr conn)
      : ws(std::move(conn->stream)), request(std::move(conn->request)), timer(ws.get_executor()) {}

  // Runs `op(done)` on the strand and waits for done(ok), or `limit`, after
  // which the connection is aborted.
  template <class Op>
  bool run(Op op, std::chrono::milliseconds limit) {
    auto result = std::make_shared<std::promise<bool>>();
    auto future = result->get_future();
    auto self = shared_from_this();
    asio::dispatch(ws.get_executor(), [self, op, result] {
      op([result](bool ok) { result->set_value(ok); });
    });
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    abort();
    return false;
  }

  void abort() {
    auto self = shared_from_this();
    asio::dispatch(ws.get_executor(), [self] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws).socket().close(ignored);
    });
  }

  // Answers control frames and ends the stream on a close or any data.
  // A copy of the stream's Cancel shares its signal.
  void read(Cancel cancel) {
    auto self = shared_from_this();
    ws.async_read(buffer, [self, cancel](beast::error_code ec, size_t) mutable {
      if (ec) {
        cancel.fire();
        return;
      }
      // Data from the client is not part of the protocol.
      self->ws.async_close(websocket::close_reason(websocket::close_code::policy_error),
                           [cancel](beast::error_code) mutable { cancel.fire(); });
    });
  }

  ws_stream ws;
  boost::beast::http::request<boost::beast::http::string_body> request;
  beast::flat_buffer buffer;
  asio::steady_timer timer;
  std::atomic<bool> pong{false};
};

void serveWebsocket(api::ResponseWriter& w, api::Request& r, const Producer& producer) {
  api::ConnectionPtr conn = w.TakeOver();
  if (!conn) return;
  auto sock = std::make_shared<Socket>(std::move(conn));
  Cancel cancel(r.done);
  bool accepted = sock->run(
      [sock](auto done) {
        sock->ws.set_option(websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
        sock->ws.auto_fragment(false);
        sock->ws.control_callback([raw = sock.get()](websocket::frame_type kind, beast::string_view) {
          if (kind == websocket::frame_type::pong) raw->pong = true;
        });
        sock->ws.async_accept(sock->request, [done](beast::error_code ec) { done(!ec); });
      },
      35s);
  if (!accepted) return;
  asio::dispatch(sock->ws.get_executor(), [sock, cancel] { sock->read(cancel); });

  std::mutex mu;
  bool gone = false;
  std::thread ping = pinger(cancel, [&] {
    sock->pong = false;
    bool sent = sock->run([sock](auto done) { sock->ws.async_ping({}, [done](beast::error_code ec) { done(!ec); }); },
                          30s);
    if (!sent) return false;
    for (int i = 0; i < 300 && !sock->pong && !cancel.fired(); ++i) std::this_thread::sleep_for(100ms);
    return sock->pong.load();
  });
  producer(cancel, [&](const std::string& event, int64_t id, const nlohmann::ordered_json& data) {
    std::lock_guard lock(mu);
    if (gone) return false;
    // The envelope's keys in sorted order; the data keeps its own.
    nlohmann::ordered_json msg = {{"data", data}, {"event", event}, {"id", id}};
    auto text = std::make_shared<std::string>(encode(msg));
    bool ok = sock->run(
        [sock, text](auto done) {
          sock->ws.text(true);
          sock->ws.async_write(asio::buffer(*text), [done, text](beast::error_code ec, size_t) { done(!ec); });
        },
        30s);
    if (!ok) gone = true;
    return ok;
  });
  sock->run(
      [sock](auto done) {
        sock->ws.async_close(websocket::close_reason(websocket::close_code::normal),
                             [done](beast::error_code ec) { done(!ec); });
      },
      5s);
  cancel.fire();
  ping.join();
  sock->abort();
}

}  // namespace

void Serve(api::ResponseWriter& w, api::Request& r, const Producer& producer) {
  if (IsWebsocket(r)) {
    serveWebsocket(w, r, producer);
  } else {
    serveSSE(w, r, producer);
  }
}

}  // namespace qv::stream
