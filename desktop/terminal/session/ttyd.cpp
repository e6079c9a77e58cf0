#include "desktop/terminal/session/ttyd.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/utf8_text.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/net/url.h"

namespace desktop::terminal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool credential_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

namespace {

constexpr size_t kMessageLimit = 16u << 20;

asio::ssl::context& tls_context() {
  static asio::ssl::context* ctx = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    // The authorities of QUORVEL_CA_FILE are trusted besides the system's,
    // as qv trusts them (tests name their throwaway authority there). Read
    // once, when the first secure socket opens.
    if (const char* ca = std::getenv("QUORVEL_CA_FILE"); ca && *ca) {
      boost::system::error_code ec;
      c->load_verify_file(ca, ec);
    }
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return *ctx;
}

// While the socket opens: watches the input for Close (discarding the rest)
// and the time limit; either closes what is being opened.
struct Opening {
  bool done = false;
  bool input_closed = false;
  bool timed_out = false;
  std::function<void()> abort;
};

asio::awaitable<void> watch_opening(std::shared_ptr<Opening> op,
                                    std::shared_ptr<SessionShared> shared,
                                    std::shared_ptr<Wakeup> wake, TimePoint deadline) {
  for (;;) {
    if (op->done) co_return;
    while (auto item = shared->input().try_pop()) {
      if (std::holds_alternative<input::Close>(*item)) {
        op->input_closed = true;
        if (op->abort) op->abort();
        co_return;
      }
    }
    if (Clock::now() >= deadline) {
      op->timed_out = true;
      if (op->abort) op->abort();
      co_return;
    }
    auto w = wake->wait(deadline);
    co_await std::move(w);
  }
}

// The pump's state, shared by the writer (the caller) and the reader.
struct Pump {
  std::optional<SocketOutcome> outcome;  // set by whichever ends the connection
  bool reader_done = false;
  TimePoint last_received;
  bool server_pinged = false;
};

template <class Ws>
asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, std::shared_ptr<Pump> pump,
                                  std::shared_ptr<SharedTerm> term,
                                  std::shared_ptr<SessionShared> shared, Processor* processor,
                                  std::function<void()> wake_writer) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto op = ws->async_read(buffer, use_tuple);
    auto [ec, n] = co_await std::move(op);
    if (ec) {
      if (!pump->outcome) {
        if (ec == websocket::error::closed) {
          auto r = ws->reason();
          uint16_t code = r.code == websocket::close_code::none ? 1005 : uint16_t(r.code);
          pump->outcome =
              SocketOutcome::closed(code, std::string(r.reason.data(), r.reason.size()));
        } else {
          pump->outcome = SocketOutcome::dropped();
        }
      }
      break;
    }
    pump->last_received = Clock::now();
    if (ws->got_text() || buffer.size() == 0)
      continue;  // text frames and empty ones change nothing
    auto data = static_cast<const char*>(buffer.data().data());
    std::string_view payload(data + 1, buffer.size() - 1);
    if (data[0] == '0') {
      {
        auto t = term->lock();
        processor->advance(*t, payload);
      }
      shared->mark_dirty();
      wake_writer();  // it keeps the synchronized update's deadline
    } else if (data[0] == '1') {
      shared->set_title(base::utf8_valid(payload));
    }
  }
  pump->reader_done = true;
  wake_writer();
}

// Sends one frame within `limit`; false when it failed or ran over.
template <class Ws>
asio::awaitable<bool> send_frame(std::shared_ptr<Ws> ws, bool text, std::string payload,
                                 std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  auto guard = std::make_shared<asio::steady_timer>(ex, limit);
  auto expired = std::make_shared<bool>(false);
  asio::co_spawn(
      ex,
      [guard, expired, ws]() -> asio::awaitable<void> {
        auto w = guard->async_wait(use_tuple);
        auto [ec] = co_await std::move(w);
        if (!ec) {
          *expired = true;
          beast::get_lowest_layer(*ws).close();
        }
      },
      asio::detached);
  ws->text(text);
  auto op = ws->async_write(asio::buffer(payload), use_tuple);
  auto [ec, n] = co_await std::move(op);
  guard->cancel();
  co_return !ec && !*expired;
}

template <class Ws>
asio::awaitable<void> send_close(std::shared_ptr<Ws> ws, std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  auto guard = std::make_shared<asio::steady_timer>(ex, limit);
  asio::co_spawn(
      ex,
      [guard, ws]() -> asio::awaitable<void> {
        auto w = guard->async_wait(use_tuple);
        auto [ec] = co_await std::move(w);
        if (!ec) beast::get_lowest_layer(*ws).close();
      },
      asio::detached);
  auto op = ws->async_close(websocket::close_reason(), use_tuple);
  co_await std::move(op);
  guard->cancel();
}

std::string resize_frame(uint16_t columns, uint16_t rows) {
  nlohmann::ordered_json j;
  j["columns"] = columns;
  j["rows"] = rows;
  return "1" + j.dump();
}

// The connection after the handshake: the first message, the items that
// waited, and the pump.
template <class Ws>
asio::awaitable<SocketOutcome> converse(std::shared_ptr<Ws> ws, std::string token,
                                        std::shared_ptr<SharedTerm> term,
                                        std::shared_ptr<SessionShared> shared, Wakeup& wake,
                                        Processor& processor,
                                        std::optional<TimePoint>& connected_at, SocketTimings t) {
  auto ex = co_await asio::this_coro::executor;
  SessionSize first = shared->size();
  nlohmann::ordered_json hello;
  hello["AuthToken"] = token;
  hello["columns"] = first.columns;
  hello["rows"] = first.rows;
  {
    auto op = send_frame(ws, true, hello.dump(), t.send);
    if (!co_await std::move(op)) co_return SocketOutcome::dropped();
  }
  // Keys typed before the socket opened are not sent.
  while (auto item = shared->input().try_pop()) {
    if (std::holds_alternative<input::Close>(*item)) {
      auto op = send_close(ws, t.close);
      co_await std::move(op);
      co_return SocketOutcome::input_closed();
    }
  }
  SessionSize now_size = shared->size();
  if (now_size.columns != first.columns || now_size.rows != first.rows) {
    auto op = send_frame(ws, false, resize_frame(now_size.columns, now_size.rows), t.send);
    co_await std::move(op);  // a failure here is left to the pump
  }

  connected_at = Clock::now();
  set_session_status(*shared, SessionStatus::connected());
  auto pump = std::make_shared<Pump>();
  pump->last_received = Clock::now();
  ws->control_callback([pump](websocket::frame_type kind, beast::string_view) {
    pump->last_received = Clock::now();
    if (kind == websocket::frame_type::ping) pump->server_pinged = true;
  });
  auto wake_writer = wake.waker();
  asio::co_spawn(ex, read_frames(ws, pump, term, shared, &processor, wake_writer),
                 [](std::exception_ptr fault) {
                   if (fault) core::detail::report_task_fault(fault);
                 });

  TimePoint next_tick = Clock::now();  // the first at once
  for (;;) {
    if (pump->outcome) break;
    TimePoint now = Clock::now();
    if (auto deadline = processor.sync_deadline(); deadline && now >= *deadline) {
      {
        auto tl = term->lock();
        processor.stop_sync(*tl);
      }
      shared->mark_dirty();
    }
    if (now >= next_tick) {
      next_tick = now + t.keepalive;  // a late tick is delayed, not repeated
      if (pump->server_pinged && now - pump->last_received > t.silence) {
        pump->outcome = SocketOutcome::dropped();
        break;
      }
    }
    bool stop = false;
    while (!stop) {
      auto item = shared->input().try_pop();
      if (!item) break;
      if (auto* b = std::get_if<input::Bytes>(&*item)) {
        auto op = send_frame(ws, false, "0" + b->bytes, t.send);
        if (!co_await std::move(op)) {
          if (!pump->outcome) pump->outcome = SocketOutcome::dropped();
          stop = true;
        }
      } else if (auto* r = std::get_if<input::Resize>(&*item)) {
        auto op = send_frame(ws, false, resize_frame(r->columns, r->rows), t.send);
        if (!co_await std::move(op)) {
          if (!pump->outcome) pump->outcome = SocketOutcome::dropped();
          stop = true;
        }
      } else if (std::holds_alternative<input::Close>(*item)) {
        pump->outcome = SocketOutcome::input_closed();
        auto op = send_close(ws, t.close);
        co_await std::move(op);
        stop = true;
      }  // Restart: the socket is already open
    }
    if (stop || pump->outcome) break;
    std::optional<TimePoint> until = next_tick;
    if (auto d = processor.sync_deadline()) until = std::min(*until, *d);
    auto w = wake.wait(until);
    co_await std::move(w);
  }
  // End the reader and wait for it.
  beast::error_code ignored;
  beast::get_lowest_layer(*ws).socket().close(ignored);
  while (!pump->reader_done) {
    auto w = wake.wait(Clock::now() + std::chrono::milliseconds(100));
    co_await std::move(w);
  }
  co_return *pump->outcome;
}

}  // namespace

asio::awaitable<SocketOutcome> run_terminal_socket(
    core::ShareClient client, std::string session, std::string client_id,
    std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared, Wakeup& wake,
    Processor& processor, std::optional<TimePoint>& connected_at, SocketTimings t) {
  auto ex = co_await asio::this_coro::executor;
  // A credential that cannot go into a header ends the attempt before any
  // request is made.
  if (!credential_ok(client.auth.text)) co_return SocketOutcome::unreachable("bad credential");

  // Each wait of the opening watches the input for Close.
  auto opening = std::make_shared<Opening>();
  auto watch_wake = std::make_shared<Wakeup>(ex);
  shared->input().set_waker(watch_wake->waker());
  struct RestoreWaker {
    SessionShared& s;
    std::function<void()> w;
    std::shared_ptr<Opening> op;
    std::shared_ptr<Wakeup> watch;
    ~RestoreWaker() {
      op->done = true;
      op->abort = nullptr;
      watch->waker()();
      s.input().set_waker(w);
    }
  } restore{*shared, wake.waker(), opening, watch_wake};
  asio::co_spawn(ex, watch_opening(opening, shared, watch_wake, Clock::now() + t.token),
                 asio::detached);

  // 1. The terminal token.
  TimePoint started = Clock::now();
  auto fetch = core::get_terminal_token(client);
  base::Result<std::string> token = co_await std::move(fetch);
  if (opening->input_closed) co_return SocketOutcome::input_closed();
  if (!token) {
    if (auto status = core::http_status_of(token.error()))
      co_return SocketOutcome::http_status(uint16_t(*status));
    if (Clock::now() - started >= t.token - std::chrono::milliseconds(100))
      co_return SocketOutcome::unreachable("timed out");
    co_return SocketOutcome::unreachable(token.error().text());
  }

  // 2. The address.
  std::string address = core::terminal_socket_url(client, session, client_id);
  auto url = core::parse_url(address);
  if (address.empty() || !url) co_return SocketOutcome::unreachable("bad address: " + address);
  bool secure = url->scheme == "wss";
  std::string host = url->host;
  std::string bare_host =
      host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  uint16_t port = url->port.value_or(secure ? 443 : 80);
  std::string target = url->path + (url->query ? "?" + *url->query : std::string());
  std::string host_header = host + (url->port ? ":" + std::to_string(*url->port) : std::string());

  // 3. The request's headers.
  const std::string& auth = client.auth.text;
  if (!credential_ok(auth)) co_return SocketOutcome::unreachable("bad credential");
  std::string auth_name =
      client.auth.kind == core::ShareAuth::Kind::Token ? "x-quorvel-token" : "cookie";
  auto decorate = [auth_name, auth](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "tty");
    req.set(auth_name, auth);
    req.set(beast::http::field::user_agent, std::string(core::kUserAgent));
  };

  // 4. Connect within the limit.
  opening->done = true;  // the token's watch ends; the connection's begins
  watch_wake->waker()();
  auto connecting = std::make_shared<Opening>();
  restore.op = connecting;
  auto connect_wake = std::make_shared<Wakeup>(ex);
  restore.watch = connect_wake;
  shared->input().set_waker(connect_wake->waker());
  auto resolver = std::make_shared<tcp::resolver>(ex);
  asio::co_spawn(ex, watch_opening(connecting, shared, connect_wake, Clock::now() + t.connect),
                 asio::detached);

  beast::error_code ec;
  websocket::response_type response;
  auto fail = [&](const beast::error_code& e) -> SocketOutcome {
    if (connecting->input_closed) return SocketOutcome::input_closed();
    if (connecting->timed_out) return SocketOutcome::unreachable("timed out");
    if (e == websocket::error::upgrade_declined && response.result_int() != 0)
      return SocketOutcome::http_status(uint16_t(response.result_int()));
    return SocketOutcome::unreachable(e.message());
  };

  connecting->abort = [resolver] { resolver->cancel(); };
  auto resolve = resolver->async_resolve(bare_host, std::to_string(port), use_tuple);
  auto [rec, endpoints] = co_await std::move(resolve);
  if (rec || connecting->input_closed || connecting->timed_out) co_return fail(rec);

  if (!secure) {
    using Ws = websocket::stream<beast::tcp_stream>;
    auto ws = std::make_shared<Ws>(ex);
    connecting->abort = [ws] { beast::get_lowest_layer(*ws).close(); };
    auto conn = beast::get_lowest_layer(*ws).async_connect(endpoints, use_tuple);
    auto [cec, ep] = co_await std::move(conn);
    if (cec || connecting->input_closed || connecting->timed_out) co_return fail(cec);
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ec);
    ws->set_option(websocket::stream_base::decorator(decorate));
    ws->read_message_max(kMessageLimit);
    auto hs = ws->async_handshake(response, host_header, target, use_tuple);
    auto [hec] = co_await std::move(hs);
    if (hec || connecting->input_closed || connecting->timed_out) co_return fail(hec);
    connecting->done = true;
    connecting->abort = nullptr;
    connect_wake->waker()();
    shared->input().set_waker(wake.waker());
    auto op = converse(ws, std::move(*token), term, shared, wake, processor, connected_at, t);
    co_return co_await std::move(op);
  }

  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  auto ws = std::make_shared<Ws>(ex, tls_context());
  connecting->abort = [ws] { beast::get_lowest_layer(*ws).close(); };
  auto conn = beast::get_lowest_layer(*ws).async_connect(endpoints, use_tuple);
  auto [cec, ep] = co_await std::move(conn);
  if (cec || connecting->input_closed || connecting->timed_out) co_return fail(cec);
  if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), bare_host.c_str()))
    co_return SocketOutcome::unreachable("could not name the host for TLS");
  ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(bare_host));
  auto tls = ws->next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
  auto [tec] = co_await std::move(tls);
  if (tec || connecting->input_closed || connecting->timed_out) co_return fail(tec);
  ws->set_option(websocket::stream_base::decorator(decorate));
  ws->read_message_max(kMessageLimit);
  auto hs = ws->async_handshake(response, host_header, target, use_tuple);
  auto [hec] = co_await std::move(hs);
  if (hec || connecting->input_closed || connecting->timed_out) co_return fail(hec);
  connecting->done = true;
  connecting->abort = nullptr;
  connect_wake->waker()();
  shared->input().set_waker(wake.waker());
  auto op = converse(ws, std::move(*token), term, shared, wake, processor, connected_at, t);
  co_return co_await std::move(op);
}

}  // namespace desktop::terminal
