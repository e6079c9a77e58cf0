#include "qv/agent/relay.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/http_request.h"
#include "base/net/lazy_deadline.h"
#include "base/net/websocket.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/spawn.h"
#include "base/utf8_text.h"
#include "base/wire/clients.h"
#include "base/wire/error.h"
#include "base/wire/ptys.h"
#include "base/wire/terminal.h"
#include "qv/agent/router.h"
#include "qv/api/connection.h"
#include "qv/api/wire_routes.h"
#include "qv/mux/tmux.h"
#include "termd/protocol.h"

namespace qv::agent {
namespace {

// GET /token's answer when the terminal server gives none.
struct TokenAnswer {
  std::string token;
};

}  // namespace
}  // namespace qv::agent

template <>
struct base::records::Decl<qv::agent::ConnectedClient> {
  using R = qv::agent::ConnectedClient;
  static constexpr auto fields =
      base::wire::connected_client_fields<base::wire::ConnectedClientNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::agent::TokenAnswer> {
  using R = qv::agent::TokenAnswer;
  static constexpr auto fields =
      base::wire::terminal_token_fields<base::wire::TerminalTokenNamesOf<R>>();
};

namespace qv::agent {

using api::ConnectionPtr;
using api::encodeURIComponent;
using api::Request;
using api::ResponseWriter;
using api::text;
using api::writeError;
using api::writeJSON;
using api::writeOk;

namespace asio = boost::asio;
using namespace std::chrono_literals;
using termd::protocol::kSecretHeader;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr size_t kClientMessageLimit = 16 * 1024 * 1024;

nlohmann::ordered_json to_json(const ConnectedClient& c) {
  return base::records::write(c);
}

namespace {

bool valid_client(const std::string& s) {
  if (s.empty() || s.size() > 16) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool valid_device(const std::string& s) {
  if (s.empty() || s.front() == '-') return false;
  size_t count = base::runes::count(s);
  if (count < 1 || count > 64) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool valid_device_id(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A close code of ttyd's that the client gets as it is: any that may be sent
// in a close frame but the normal one.
bool passedOn(uint16_t code) {
  return (code > 1000 && code < 1015 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

struct Relay::State {
  RelayOptions o;
  std::string ttydOrigin;
  std::atomic<bool> leaving{false};
  std::mutex mu;
  // Why every socket closes once leaving, as closeAll said it (under mu).
  uint16_t leaveCode = 1012;
  std::string leaveReason = "restarting";
  struct Live {
    ConnectedClient info;
    std::function<void(uint16_t, std::string)> close;
  };
  std::map<std::string, Live> live;
  // The sockets closeAll closed that have not ended yet (under mu).
  std::set<std::string> closing;
  // Told when a socket ends.
  std::condition_variable ended;
  // Multiplexer calls block: they run here, never on the event loop.
  asio::thread_pool blocking{2};

  void log(const std::string& line) {
    if (o.Log) o.Log(line);
  }
  bool noPty() {
    if (!o.PtyFree) return false;
    auto r = o.PtyFree();
    if (!r && r.error().is(base::ErrorKind::Exhausted)) {
      log("no free pty on this machine: a terminal cannot open");
      return true;
    }
    return false;
  }
  // Whether a live socket shows the client's view of the session (under mu).
  bool viewHasSocket(const std::string& session, const std::string& client) {
    const std::string view = mux::ViewNameFor(session, client);
    return std::any_of(live.begin(), live.end(), [&](const auto& l) {
      return mux::ViewNameFor(l.second.info.session, l.second.info.client) == view;
    });
  }
  // The view's last socket closed: it is marked left, unless the client
  // came back meanwhile.
  void viewLeft(const std::string& session, const std::string& client) {
    auto* t = dynamic_cast<const mux::Tmux*>(o.Mux.get());
    if (!t || !t->views().grouped()) return;
    asio::post(blocking, [this, mux = o.Mux, session, client] {
      {
        std::lock_guard lock(mu);
        if (viewHasSocket(session, client)) return;
      }
      const auto* tmux = dynamic_cast<const mux::Tmux*>(mux.get());
      tmux->views().LeftView(mux::Context::WithTimeout(10s), session, client,
                             base::now_ms() / 1000);
    });
  }
  std::pair<uint16_t, std::string> ending() {
    if (!leaving) return {1000, ""};
    std::lock_guard lock(mu);
    return {leaveCode, leaveReason};
  }
};

namespace {

using base::net::Control;
using base::net::LazyDeadline;
using base::net::Message;
using base::net::Outcome;
using base::net::WebSocket;

// One terminal socket: the client's websocket and ttyd's, both on the client
// connection's strand, so nothing here needs a lock. One of the HTTP
// server's tasks: its shutdown ends it and waits for it.
class Terminal : public std::enable_shared_from_this<Terminal> {
 public:
  Terminal(std::shared_ptr<Relay::State> relay, ConnectionPtr conn, std::string id,
           std::string session, std::vector<std::string> attach,
           std::shared_ptr<api::CredentialEnd> login)
      : login_(std::move(login)),
        relay_(std::move(relay)),
        conn_(std::move(conn)),
        exec_(base::net::ExecutorOf(conn_->socket)),
        grace_(exec_),
        wake_(exec_),
        pong_timer_(exec_),
        id_(std::move(id)),
        session_(std::move(session)),
        attach_(std::move(attach)) {}

  asio::awaitable<void> run(ConnectedClient info) {
    auto self = shared_from_this();
    std::weak_ptr<Terminal> weak = self;
    auto exec = exec_;
    auto hold = conn_->Track([weak, exec] {
      asio::dispatch(exec, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    });
    WebSocket::AcceptOptions accept;
    accept.target = conn_->target;
    accept.headers = std::move(conn_->headers);
    accept.subprotocol = "tty";
    accept.handshake = 30s;
    accept.read_limit = kClientMessageLimit;
    client_ = co_await WebSocket::Accept(std::move(conn_->socket), std::move(accept));
    conn_.reset();
    if (!client_.open()) co_return;

    // Registered from here to the end, whatever happens.
    {
      std::lock_guard lock(relay_->mu);
      relay_->live[id_] = {info, [weak, exec](uint16_t code, std::string reason) {
                             asio::dispatch(exec, [weak, code, reason] {
                               if (auto t = weak.lock())
                                 t->close(code, reason, t->relay_->o.closeGrace);
                             });
                           }};
    }
    // The login's sign-out ends it at once, as the page knows to read it.
    std::shared_ptr<void> signed_out;
    if (login_)
      signed_out = login_->Watch([weak, exec] {
        asio::dispatch(exec, [weak] {
          if (auto t = weak.lock()) t->close(4003, "signed out", t->relay_->o.closeGrace);
        });
      });
    co_await relay(info.client);
    bool last = false;
    {
      std::lock_guard lock(relay_->mu);
      relay_->live.erase(id_);
      relay_->closing.erase(id_);
      last = !relay_->viewHasSocket(session_, info.client);
    }
    relay_->ended.notify_all();
    // The client's view waits the grace for it to come back.
    if (last) relay_->viewLeft(session_, info.client);
    cancel();
  }

 private:
  asio::awaitable<void> relay(std::string client) {
    auto& o = relay_->o;
    if (relay_->leaving) {
      auto [code, reason] = relay_->ending();
      co_return co_await close_and_wait(code, std::move(reason));
    }
    if (relay_->noPty()) co_return co_await close_and_wait(4004, "no free pty");

    auto made = co_await asio::co_spawn(relay_->blocking, create_session(o.Mux, session_, client),
                                        asio::use_awaitable);
    if (!made) {
      relay_->log(fmt::format("could not open {}: {}", session_, made.error().text()));
      if (relay_->noPty()) co_return co_await close_and_wait(4004, "no free pty");
      co_return co_await close_and_wait(1011, "session unavailable");
    }
    if (cancelled_) co_return;

    std::string query;
    for (auto& a : attach_) query += (query.empty() ? "arg=" : "&arg=") + encodeURIComponent(a);
    WebSocket::DialOptions dial;
    dial.port = o.TtydPort;
    dial.target = "/ws?" + query;
    dial.headers.emplace_back("Origin", relay_->ttydOrigin);
    dial.headers.emplace_back(kSecretHeader, o.TtydSecret);
    dial.subprotocol = "tty";
    dial.timeout = o.dialTimeout;
    dial.read_limit = 0;  // ttyd's messages are not limited
    dial.fragment = false;
    dial.no_delay = true;  // keystrokes go on at once
    ttyd_ = co_await WebSocket::Dial(exec_, std::move(dial));
    if (cancelled_) {
      ttyd_.abort();
      co_return;
    }
    if (!ttyd_.open()) {
      relay_->log(fmt::format("ttyd did not answer on {}", o.TtydPort));
      co_return co_await close_and_wait(1013, "terminal not ready");
    }
    ttyd_.set_timeouts(5s);
    dialled_ = true;
    started_ = std::chrono::steady_clock::now();

    client_.on_control([this](Control kind) {
      if (kind == Control::pong) {
        pong_pending_ = false;
        pong_timer_.cancel();
      }
    });
    auto self = shared_from_this();
    auto done = [self](std::exception_ptr) {
      ++self->tasks_done_;
      self->wake_.cancel();
    };
    asio::co_spawn(exec_, from_client(), done);
    asio::co_spawn(exec_, from_ttyd(), done);
    asio::co_spawn(exec_, pinger(), done);
    while (pumps_done_ == 0) co_await sleep_until_woken();
    auto [code, reason] = relay_->ending();
    close(code, reason, o.closeGrace);
    abort_ttyd();
    while (tasks_done_ < 3) co_await sleep_until_woken();
  }

  static void keep_small(Message& m) {
    constexpr size_t kKeptRoom = 256 * 1024;
    if (m.data.capacity() > kKeptRoom) std::string().swap(m.data);
  }

  asio::awaitable<void> sleep_until_woken() {
    wake_.expires_at(asio::steady_timer::time_point::max());
    co_await wake_.async_wait(use_tuple);
  }

  asio::awaitable<void> from_client() {
    auto& o = relay_->o;
    // A write to ttyd has its limit, without a timer operation per message.
    auto limit = std::make_shared<LazyDeadline>(exec_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->abort_ttyd();
    });
    // One message buffer for the socket's life: its room is kept between
    // messages, and let go after a large one.
    Message m;
    for (;;) {
      keep_small(m);
      if (co_await client_.read(m) != Outcome::done) {
        if (dialled_ && !cancelled_) {
          asio::steady_timer deadline(exec_);
          deadline.expires_after(o.closeGrace);
          deadline.async_wait([self = shared_from_this()](boost::system::error_code e) {
            if (!e) self->abort_ttyd();
          });
          co_await ttyd_.close(1000);
          deadline.cancel();
        }
        break;
      }
      // Once the socket's close is decided (a sign-out, a drop, a restart),
      // what the client still sends is read off and never typed.
      if (closing_) continue;
      limit->set(o.writeTimeout);
      auto wrote = co_await ttyd_.write(m.data, m.text);
      limit->clear();
      if (wrote != Outcome::done) {
        if (limit->passed()) close(1013, "terminal not responding", o.closeGrace);
        break;
      }
    }
    limit->stop();
    ++pumps_done_;
  }

  asio::awaitable<void> from_ttyd() {
    auto& o = relay_->o;
    auto limit = std::make_shared<LazyDeadline>(exec_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->unresponsive("stopped reading", Outcome::failed);
    });
    Message m;
    for (;;) {
      keep_small(m);
      if (co_await ttyd_.read(m) != Outcome::done) {
        // ttyd refusing the first message (a token from a /token that timed
        // out, or from the share before a restart) or failing to start the
        // program is no end of the session: its own code, which clients try
        // again after, passes on rather than the normal close.
        uint16_t refused = ttyd_.close_code();
        if (relay_->leaving || !passedOn(refused)) refused = 0;
        if (!relay_->leaving && std::chrono::steady_clock::now() - started_ < 5s &&
            relay_->noPty()) {
          close(4004, "no free pty", o.closeGrace);
        } else if (refused) {
          close(refused, ttyd_.close_reason(), o.closeGrace);
        } else {
          auto [code, reason] = relay_->ending();
          close(code, reason, o.closeGrace);
        }
        break;
      }
      limit->set(o.writeTimeout);
      auto wrote = co_await client_.write(m.data, m.text);
      limit->clear();
      if (wrote != Outcome::done) {
        unresponsive("stopped reading", wrote);
        break;
      }
    }
    limit->stop();
    ++pumps_done_;
  }

  asio::awaitable<void> pinger() {
    auto& o = relay_->o;
    asio::steady_timer tick(exec_);
    ping_timer_ = &tick;
    while (!cancelled_) {
      tick.expires_after(o.pingInterval);
      auto [tec] = co_await tick.async_wait(use_tuple);
      if (tec || cancelled_) break;
      pong_pending_ = true;
      if (auto pinged = co_await client_.ping(); pinged != Outcome::done) {
        unresponsive("stopped answering pings", pinged);
        break;
      }
      pong_timer_.expires_after(o.pingTimeout);
      auto [wec] = co_await pong_timer_.async_wait(use_tuple);
      if (cancelled_) break;
      if (!wec && pong_pending_) {
        unresponsive("stopped answering pings", Outcome::failed);
        break;
      }
    }
    ping_timer_ = nullptr;
  }

  // A socket operation on a socket already closed is no news.
  void unresponsive(const std::string& what, Outcome outcome) {
    if (cancelled_ || outcome == Outcome::closed) return;
    relay_->log(fmt::format("terminal {} ({}) {}; closing it", id_, session_, what));
    close(4002, "unresponsive", relay_->o.closeGrace / 3);
    abort_ttyd();
  }

  // The socket's single close: the first code and reason win.
  void close(uint16_t code, std::string reason, std::chrono::milliseconds grace) {
    if (closing_) return;
    closing_ = true;
    auto self = shared_from_this();
    grace_.expires_after(grace);
    grace_.async_wait([self](boost::system::error_code e) {
      if (!e) self->cancel();
    });
    asio::co_spawn(exec_, send_close(self, code, std::move(reason)), asio::detached);
  }

  // Coroutines take their state as parameters (copied into the frame), never
  // as lambda captures.
  static asio::awaitable<base::Status> create_session(std::shared_ptr<mux::Multiplexer> m,
                                                      std::string s, std::string client) {
    auto ctx = mux::Context::WithTimeout(30s);
    auto made = m->CreateSession(ctx, s);
    if (auto* t = dynamic_cast<const mux::Tmux*>(m.get()); made && t)
      t->views().ReturnView(ctx, s, client);
    co_return made;
  }

  static asio::awaitable<void> send_close(std::shared_ptr<Terminal> self, uint16_t code,
                                          std::string reason) {
    co_await self->client_.close(code, reason);
    self->grace_.cancel();
    self->cancel();
  }

  asio::awaitable<void> close_and_wait(uint16_t code, std::string reason) {
    close(code, std::move(reason), relay_->o.closeGrace);
    while (!cancelled_) {
      grace_wait_.emplace(exec_);
      grace_wait_->expires_after(50ms);
      co_await grace_wait_->async_wait(use_tuple);
    }
  }

  void abort_ttyd() { ttyd_.abort(); }

  // Ends both connections at once; every pending operation completes.
  void cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    client_.abort();
    abort_ttyd();
    pong_timer_.cancel();
    if (ping_timer_) ping_timer_->cancel();
    wake_.cancel();
  }

  std::shared_ptr<api::CredentialEnd> login_;
  std::shared_ptr<Relay::State> relay_;
  ConnectionPtr conn_;
  asio::any_io_executor exec_;
  WebSocket client_;
  WebSocket ttyd_;
  asio::steady_timer grace_;
  std::optional<asio::steady_timer> grace_wait_;
  asio::steady_timer wake_;
  asio::steady_timer pong_timer_;
  asio::steady_timer* ping_timer_ = nullptr;
  std::string id_, session_;
  std::vector<std::string> attach_;
  bool closing_ = false, cancelled_ = false, dialled_ = false, pong_pending_ = false;
  int pumps_done_ = 0, tasks_done_ = 0;
  std::chrono::steady_clock::time_point started_;
};

asio::awaitable<void> diag(ConnectionPtr conn) {
  auto hold = conn->Track({});
  WebSocket::AcceptOptions accept;
  accept.target = conn->target;
  accept.headers = std::move(conn->headers);
  accept.handshake = 5s;
  auto ws = co_await WebSocket::Accept(std::move(conn->socket), std::move(accept));
  conn.reset();
  if (!ws.open()) co_return;
  ws.set_timeouts(5s, 5s);
  std::string msg =
      base::records::write<nlohmann::json>(base::wire::DiagHello{.at = base::now_ms()}).dump();
  if (co_await ws.write(msg, true, 5s) != Outcome::done) {
    ws.abort();
    co_return;
  }
  co_await ws.close(1000, "ok");
}

}  // namespace

Relay::Relay(RelayOptions options) : state_(std::make_shared<State>()) {
  state_->o = std::move(options);
  state_->ttydOrigin = "http://127.0.0.1:" + std::to_string(state_->o.TtydPort);
}

Relay::~Relay() {
  state_->blocking.join();
}

void Relay::socket(ResponseWriter& w, Request& r) {
  auto [session, ok] = state_->o.Session(r.query.get("session"));
  if (!ok) return text(w, 400, "bad session name");
  std::string client = r.query.get("client");
  if (r.query.has("client") && !valid_client(client)) return text(w, 400, "bad client id");
  std::string device = r.query.get("device");
  if (!device.empty() && !valid_device(device)) return text(w, 400, "bad device name");
  std::string did = r.query.get("did");
  if (!did.empty() && !valid_device_id(did)) return text(w, 400, "bad device id");
  if (base::ascii_lower(r.headers.get("upgrade")) != "websocket")
    return text(w, 426, "expected websocket");
  if (state_->leaving) return text(w, 503, state_->ending().second);

  ConnectionPtr conn = w.TakeOver();
  if (!conn) return text(w, 500, "the connection could not be taken over");
  ConnectedClient info;
  info.id = shortID();
  info.session = session;
  info.client = client;
  info.since = base::now_ms();
  info.address = state_->o.ClientIP     ? state_->o.ClientIP(r)
                 : !r.client_ip.empty() ? r.client_ip
                                        : r.remote_addr;
  info.device = device;
  info.userAgent = r.headers.get("user-agent").substr(0, 256);
  info.deviceId = did;
  auto attach = state_->o.Mux->AttachArgs(session, client);
  auto exec = base::net::ExecutorOf(conn->socket);
  auto t = std::make_shared<Terminal>(state_, std::move(conn), info.id, session, std::move(attach),
                                      r.login);
  // The function object keeps the terminal alive until its coroutine starts.
  asio::co_spawn(
      exec, [t, info]() { return t->run(info); }, asio::detached);
}

void Relay::token(ResponseWriter& w, Request&) {
  auto got = base::http_request({.port = state_->o.TtydPort,
                                 .target = "/token",
                                 .headers = {{kSecretHeader, state_->o.TtydSecret}},
                                 .limit = 5s,
                                 .body_cap = 64 * 1024});
  if (!got) return writeJSON(w, 200, base::records::write<nlohmann::json>(TokenAnswer{}));
  w.header().set("content-type", "application/json");
  w.header().set("cache-control", "no-store");
  w.WriteHeader(200);
  w.Write(got->body);
}

std::vector<ConnectedClient> Relay::Clients() {
  std::vector<ConnectedClient> out;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [id, l] : state_->live) out.push_back(l.info);
  }
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.since < b.since; });
  return out;
}

void Relay::clients(ResponseWriter& w, Request&) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& c : Clients()) list.push_back(to_json(c));
  // Its texts (user agents among them) go out as they are.
  api::writeOrderedJSON(w, 200, list, {"cache-control", "no-store"}, /*html=*/false);
}

void Relay::disconnect(ResponseWriter& w, Request&, const std::string& id) {
  std::function<void(uint16_t, std::string)> close;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->live.find(id);
    if (it != state_->live.end()) {
      close = it->second.close;
      state_->live.erase(it);
    }
  }
  if (!close) return writeError(w, 404, "no such client");
  close(4001, "disconnected");
  writeOk(w);
}

void Relay::closeAll(uint16_t code, const std::string& reason) {
  std::vector<std::function<void(uint16_t, std::string)>> closes;
  {
    std::lock_guard lock(state_->mu);
    // A socket that comes later is closed for the same reason.
    state_->leaveCode = code;
    state_->leaveReason = reason;
    state_->leaving = true;
    for (auto& [id, l] : state_->live) {
      closes.push_back(l.close);
      state_->closing.insert(id);
    }
    state_->live.clear();
  }
  for (auto& c : closes) c(code, reason);
  // The closes run on the sockets' own strands: wait for the sockets to end,
  // up to 1 s.
  if (closes.empty()) return;
  std::unique_lock lock(state_->mu);
  state_->ended.wait_for(lock, std::min(1000ms, 100ms * static_cast<int>(closes.size())),
                         [this] { return state_->closing.empty(); });
}

void Relay::waitClosed(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  state_->ended.wait_for(lock, limit, [this] { return state_->live.empty(); });
}

std::vector<std::string> Relay::AttachedDevices(const std::string& session) {
  std::vector<std::string> out;
  std::lock_guard lock(state_->mu);
  for (auto& [id, l] : state_->live)
    if (l.info.session == session && !l.info.deviceId.empty()) out.push_back(l.info.deviceId);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void Relay::diagSocket(ResponseWriter& w, Request& r) {
  if (base::ascii_lower(r.headers.get("upgrade")) != "websocket") {
    w.header().set("cache-control", "no-store");
    return writeError(w, 426, "a websocket upgrade");
  }
  ConnectionPtr conn = w.TakeOver();
  if (!conn) return;
  auto exec = base::net::ExecutorOf(conn->socket);
  asio::co_spawn(exec, diag(std::move(conn)), asio::detached);
}

bool PtysService::ServeHTTP(ResponseWriter& w, Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .miss = api::PlainMiss,
      .before_ask =
          [](ResponseWriter& w, const Request& r) {
            if (sameOrigin(r)) return true;
            writeError(w, 403, "cross-origin request refused");
            return false;
          },
      .body =
          [](const Request& r) {
            return api::ParseBody(std::string_view(r.body).substr(0, 262144));
          },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::ptys,
              [](ResponseWriter& w, Request&) {
                w.header().set("cache-control", "no-store");
                // This system cannot look for ghost shells: no figures, no ghosts.
                writeJSON(w, 200, base::records::write<nlohmann::json>(base::wire::PtysAnswer{}));
              }),
      // A body that is no object, or of keys of other types, names nothing.
      api::on_loose(routes::ptys_clean,
                    [](ResponseWriter& w, Request&, const base::wire::PtysCleanRequest& asked) {
                      if (!asked.all && asked.ttys.empty())
                        writeError(w, 400, "name the ttys, or all");
                      else
                        writeError(w, 404, "no ghosts on this system");
                    }));
}

}  // namespace qv::agent
