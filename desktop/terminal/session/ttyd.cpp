#include "desktop/terminal/session/ttyd.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "base/net/websocket.h"
#include "base/utf8_text.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/share_socket.h"

namespace desktop::terminal {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using base::net::Outcome;
using Socket = std::shared_ptr<base::net::WebSocket>;

bool credential_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

namespace {

constexpr size_t kMessageLimit = 16u << 20;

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
  bool peer_closed = false;  // the share's close frame came
};

asio::awaitable<void> read_frames(Socket ws, std::shared_ptr<Pump> pump,
                                  std::shared_ptr<SharedTerm> term,
                                  std::shared_ptr<SessionShared> shared, Processor* processor,
                                  std::function<void()> wake_writer) {
  base::net::Message message;
  for (;;) {
    auto op = ws->read(message);
    Outcome got = co_await std::move(op);
    if (got != Outcome::done) {
      if (!pump->outcome) {
        if (got == Outcome::closed && pump->peer_closed) {
          uint16_t code = ws->close_code();
          pump->outcome = SocketOutcome::closed(code == 0 ? 1005 : code, ws->close_reason());
        } else {
          pump->outcome = SocketOutcome::dropped();
        }
      }
      break;
    }
    pump->last_received = Clock::now();
    if (message.text || message.data.empty())
      continue;  // text frames and empty ones change nothing
    const std::string& data = message.data;
    std::string_view payload(data.data() + 1, data.size() - 1);
    if (data[0] == '0') {
      {
        auto t = term->lock();
        processor->advance(*t, payload);
      }
      shared->note_output();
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
asio::awaitable<bool> send_frame(Socket ws, bool text, std::string payload,
                                 std::chrono::milliseconds limit) {
  auto op = ws->write(payload, text, limit);
  co_return co_await std::move(op) == Outcome::done;
}

// A close frame without a code, its handshake within `limit`.
asio::awaitable<void> send_close(Socket ws, std::chrono::milliseconds limit) {
  ws->set_timeouts(limit);
  auto op = ws->close(0);
  co_await std::move(op);
}

std::string resize_frame(uint16_t columns, uint16_t rows) {
  nlohmann::ordered_json j;
  j["columns"] = columns;
  j["rows"] = rows;
  return "1" + j.dump();
}

// The connection after the handshake: the first message, the items that
// waited, and the pump.
asio::awaitable<SocketOutcome> converse(Socket ws, std::string token,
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
  ws->on_control([pump](base::net::Control kind) {
    pump->last_received = Clock::now();
    if (kind == base::net::Control::ping) pump->server_pinged = true;
    if (kind == base::net::Control::close) pump->peer_closed = true;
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
  ws->abort();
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
  if (address.empty() || !core::parse_url(address))
    co_return SocketOutcome::unreachable("bad address: " + address);

  // 3. Connect within the limit, through the share's websocket client
  // (subprotocol "tty", the credential in its header).
  opening->done = true;  // the token's watch ends; the connection's begins
  watch_wake->waker()();
  auto connecting = std::make_shared<Opening>();
  restore.op = connecting;
  auto connect_wake = std::make_shared<Wakeup>(ex);
  restore.watch = connect_wake;
  shared->input().set_waker(connect_wake->waker());
  auto stop = std::make_shared<base::net::DialStop>();
  connecting->abort = [stop] { stop->stop(); };
  asio::co_spawn(ex, watch_opening(connecting, shared, connect_wake, Clock::now() + t.connect),
                 asio::detached);
  core::ShareSocketOptions how;
  how.connect = t.connect;
  how.read_limit = kMessageLimit;
  how.subprotocol = "tty";
  how.no_delay = true;
  how.stop = stop;
  auto dial = core::dial_share_socket(client, address, how);
  base::Result<base::net::WebSocket> opened = co_await std::move(dial);
  if (connecting->input_closed) co_return SocketOutcome::input_closed();
  if (connecting->timed_out) co_return SocketOutcome::unreachable("timed out");
  if (!opened) {
    if (auto status = core::http_status_of(opened.error()))
      co_return SocketOutcome::http_status(uint16_t(*status));
    co_return SocketOutcome::unreachable(opened.error().text());
  }
  connecting->done = true;
  connecting->abort = nullptr;
  connect_wake->waker()();
  shared->input().set_waker(wake.waker());
  auto ws = std::make_shared<base::net::WebSocket>(std::move(*opened));
  auto op = converse(ws, std::move(*token), term, shared, wake, processor, connected_at, t);
  co_return co_await std::move(op);
}

}  // namespace desktop::terminal
