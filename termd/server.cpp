#include "termd/server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/crypto.h"
#include "base/listener.h"
#include "base/net/socket_impl.h"
#include "base/net/websocket.h"
#include "base/random.h"
#include "base/spawn.h"
#include "termd/protocol.h"
#include "termd/pty.h"
#include "termd/pty_watch.h"
#include "termd/request.h"

namespace termd {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using base::net::Message;
using base::net::Outcome;
using base::net::WebSocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

constexpr size_t kChunk = 64 * 1024;     // terminal bytes in one output message, at most
constexpr size_t kQueueMax = 4;          // output messages waiting for the socket
constexpr size_t kHelloMax = 64 * 1024;  // the first message, before the token is known good
constexpr size_t kMessageMax = 16 * 1024 * 1024;
constexpr auto kRequestDeadline = 30s;
constexpr auto kHelloDeadline = 30s;
constexpr auto kCloseDeadline = 10s;  // websocket accept and closing handshake
constexpr uint16_t kPolicyError = 1008;
constexpr uint16_t kInternalError = 1011;
constexpr auto kWriteStall = 30s;      // one message that long in writing: the client is gone
constexpr auto kExitGrace = 500ms;     // output still read after the program ended
constexpr auto kHangupGrace = 1s;      // from SIGHUP to SIGKILL of a terminal's group
constexpr auto kMembersGrace = 100ms;  // for the group's other members once the leader is gone
// Output that comes within a frame of the last message (tmux redrawing busy
// panes, a program writing a line at a time) waits for the frame's end, with
// what else comes meanwhile: at most one message a frame while it streams,
// more only as messages fill.
constexpr auto kFrame = 16ms;
constexpr auto kEchoWindow = 20ms;  // after input: its echo may come in pieces, none held

// The end of the frame a moment falls in. Frames are the same for every
// terminal, so what each held for a frame's end goes out together, and a
// relay on the way wakes once for all of it.
Clock::time_point frame_end(Clock::time_point t) {
  const auto since = t.time_since_epoch();
  return Clock::time_point(since - since % kFrame + kFrame);
}

template <class... Args>
void log(fmt::format_string<Args...> f, Args&&... args) {
  fmt::print(stderr, "ttyd: {}\n", fmt::format(f, std::forward<Args>(args)...));
  std::fflush(stderr);
}

void log_exception(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log("{}", x.what());
  }
}

// A websocket upgrade as RFC 6455 asks for one.
template <class Request>
bool is_upgrade(const Request& req) {
  return req.version() >= 11 && req.method() == http::verb::get &&
         http::token_list{req[http::field::connection]}.exists("upgrade") &&
         http::token_list{req[http::field::upgrade]}.exists("websocket");
}

// Wakes the one coroutine that waits on it. Everything runs on one thread and
// each waiter checks its condition before it waits, so no wake-up is lost.
class Event {
 public:
  explicit Event(const asio::any_io_executor& ex) : timer_(ex, Clock::time_point::max()) {}
  void notify() { timer_.cancel(); }
  awaitable<void> wait() {
    timer_.expires_at(Clock::time_point::max());
    co_await timer_.async_wait(kUse);
  }
  // True when woken, false when the time ran out.
  awaitable<bool> wait_for(Clock::duration d) {
    timer_.expires_after(d);
    auto [ec] = co_await timer_.async_wait(kUse);
    co_return ec == asio::error::operation_aborted;
  }

 private:
  asio::steady_timer timer_;
};

// Every child we started and have not reaped. The owner of a child learns of
// its exit while the child is still a zombie, so that its process group id
// stays ours until the group has been ended; release() reaps it.
class Children {
 public:
  explicit Children(asio::io_context& io) : sigchld_(io, SIGCHLD) { arm(); }

  void watch(pid_t pid, std::function<void()> on_exit) {
    unreaped_.insert(pid);
    watched_[pid] = std::move(on_exit);
  }

  void release(pid_t pid) {
    watched_.erase(pid);
    if (reap(pid)) {
      unreaped_.erase(pid);
    } else {
      released_.insert(pid);
    }
  }

  // At shutdown: hang up every group, give them a moment, kill what is left
  // and reap the leaders.
  void end_all() {
    sigchld_.cancel();
    for (pid_t pid : unreaped_) signal_group(pid, SIGHUP);
    auto until = Clock::now() + kHangupGrace;
    auto all_exited = [&] {
      for (pid_t pid : unreaped_)
        if (!has_exited(pid)) return false;
      return true;
    };
    while (!all_exited() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(kMembersGrace);
    for (pid_t pid : unreaped_) signal_group(pid, SIGKILL);
    until = Clock::now() + 2s;
    while (!unreaped_.empty() && Clock::now() < until) {
      std::erase_if(unreaped_, [](pid_t pid) { return reap(pid); });
      if (!unreaped_.empty()) std::this_thread::sleep_for(10ms);
    }
  }

 private:
  void arm() {
    sigchld_.async_wait([this](boost::system::error_code ec, int) {
      if (ec) return;
      check();
      arm();
    });
  }

  void check() {
    std::vector<std::function<void()>> exited;
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (has_exited(it->first)) {
        exited.push_back(std::move(it->second));
        it = watched_.erase(it);
      } else {
        ++it;
      }
    }
    // Released children that had not exited yet are reaped here.
    std::erase_if(released_, [&](pid_t pid) {
      if (!reap(pid)) return false;
      unreaped_.erase(pid);
      return true;
    });
    for (auto& f : exited) f();
  }

  asio::signal_set sigchld_;
  std::map<pid_t, std::function<void()>> watched_;
  std::set<pid_t> unreaped_;
  std::set<pid_t> released_;
};

struct Buffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  bool pooled = false;  // a chunk buffer, to be used again
};

struct Out {
  Buffer buf;
  bool close = false;
};

class Server;

// One websocket and the program in its pseudo terminal. One writer sends
// everything to the socket; the terminal reader hands it at most kQueueMax
// messages and waits for room, so a slow client slows the program instead of
// filling our memory, and a pause stops the reading altogether.
class Terminal : public std::enable_shared_from_this<Terminal> {
 public:
  Terminal(Server& server, WebSocket ws, std::vector<std::string> argv);
  ~Terminal();
  awaitable<void> run();
  void finish();
  // From the server's watch of the terminals.
  void on_ready(const PtyWatch::Ready& r);

 private:
  awaitable<void> read_client();
  awaitable<void> handle(std::string_view message);
  awaitable<void> read_pty();
  awaitable<void> write_loop();
  awaitable<void> tick();
  awaitable<void> end_child();
  awaitable<void> write_input(std::string_view data);
  void close_pty();
  void on_exit();
  Buffer take_buffer();
  Buffer text_message(char kind, std::string_view payload);
  Buffer* open_tail();
  void push(Out out);
  void spawn(awaitable<void> task);

  Server& server_;
  WebSocket ws_;
  std::vector<std::string> argv_;
  int master_ = -1;
  uint64_t watch_key_ = 0;
  pid_t pid_ = -1;

  std::deque<Out> queue_;
  std::vector<std::unique_ptr<char[]>> spare_;
  Event queue_has_;
  Event queue_room_;
  Event pty_wake_;
  Event pty_room_;
  Event exit_event_;
  asio::steady_timer tick_;
  asio::steady_timer exit_grace_;
  asio::steady_timer hold_;
  Clock::time_point last_sent_, last_input_;

  bool paused_ = false;
  // Output came since the last read that left room (a read that leaves room
  // takes all there is). The first read looks.
  bool readable_ = true;
  bool hangup_ = false;  // and the end is read too
  bool room_ = true;     // for input
  bool exited_ = false;
  bool exit_grace_over_ = false;
  bool ping_due_ = false;
  bool finished_ = false;
  std::optional<Clock::time_point> writing_since_;
};

class Server {
 public:
  Server(asio::io_context& io, const Options& options, std::string secret)
      : io_(io),
        options_(options),
        secret_(std::move(secret)),
        token_(base::random_hex(16)),
        acceptor_(io),
        children_(io),
        stop_signals_(io, SIGTERM, SIGINT, SIGHUP),
        ptys_ready_(io) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) hostname_ = host;
  }
  ~Server() {
    // The watch owns its descriptor.
    (void)ptys_ready_.release();
  }

  base::Status listen() {
    boost::system::error_code ec;
    if (options_.listen_fd >= 0) return adopt();
    auto address = asio::ip::make_address(options_.interface, ec);
    if (ec)
      return base::fail(fmt::format("bad interface {}: {}", options_.interface, ec.message()));
    tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) base::set_cloexec(acceptor_.native_handle());
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return base::fail(fmt::format("cannot listen on {}:{}: {}", options_.interface, options_.port,
                                    ec.message()));
    port_ = acceptor_.local_endpoint().port();
    origins_ = own_origins(options_.interface, port_);
    return {};
  }

  // Serves on the listener the starter handed on, wherever it listens on
  // the loopback interface; nothing is bound here.
  base::Status adopt() {
    const int fd = options_.listen_fd;
    auto l = base::adopt_listener(fd);
    if (!l) return base::fail(l.error());
    auto host = loopback_address(l->host);
    if (!host)
      return base::fail(
          fmt::format("descriptor {} listens on {}: {}", fd, l->host, host.error().text()));
    boost::system::error_code ec;
    acceptor_.assign(l->host.find(':') != std::string::npos ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) return base::fail(fmt::format("cannot serve on descriptor {}: {}", fd, ec.message()));
    options_.interface = *host;
    options_.port = port_ = l->port;
    origins_ = own_origins(options_.interface, port_);
    return {};
  }

  base::Status start() {
    if (ptys_.fd() < 0) return base::fail("cannot watch terminals: no epoll set");
    boost::system::error_code ec;
    ptys_ready_.assign(ptys_.fd(), ec);
    if (ec) return base::fail("cannot watch terminals: " + ec.message());
    asio::co_spawn(io_, watch_ptys(), log_exception);
    asio::co_spawn(io_, accept_loop(), log_exception);
    stop_signals_.async_wait([this](boost::system::error_code ec, int) {
      if (ec) return;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      children_.end_all();
      io_.stop();
    });
    std::string host = options_.interface.find(':') != std::string::npos
                           ? "[" + options_.interface + "]"
                           : options_.interface;
    log("listening on {}:{}", host, port_);
    return {};
  }

  // Tells the terminal when its output comes; the key for unwatch.
  base::Result<uint64_t> watch(int master, std::weak_ptr<Terminal> t) {
    const uint64_t key = ++watch_keys_;
    if (auto s = ptys_.add(master, key); !s) return std::unexpected(s.error());
    watched_[key] = std::move(t);
    return key;
  }
  void want_room(int master, uint64_t key, bool want) { ptys_.want_room(master, key, want); }
  void unwatch(int master, uint64_t key) {
    ptys_.remove(master);
    watched_.erase(key);
  }

  const Options& options() const { return options_; }
  const std::string& token() const { return token_; }
  const std::string& hostname() const { return hostname_; }
  Children& children() { return children_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  // Hands each terminal what its watch saw; waiting is asio's, on the set.
  awaitable<void> watch_ptys();

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kUse);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        // Out of descriptors, most likely: let some connections end first.
        asio::steady_timer pause(io_, 100ms);
        co_await pause.async_wait(kUse);
        continue;
      }
      // Asio accepts without close-on-exec; no shell may hold a socket.
      base::set_cloexec(socket.native_handle());
      // A keystroke's echo goes out at once, not after the last one's ack.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(io_, session(std::move(socket)), log_exception);
    }
  }

  template <class Request>
  bool authorized(const Request& req) const {
    auto it = req.find(protocol::kSecretHeader);
    return it != req.end() && base::constant_time_equal(it->value(), secret_);
  }

  template <class Request>
  static http::response<http::string_body> plain(const Request& req, http::status status,
                                                 std::string text) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain;charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
  }

  template <class Request>
  http::response<http::string_body> answer(const Request& req) const {
    if (target_path(req.target()) != "/token")
      return plain(req, http::status::not_found, "not found\n");
    if (!authorized(req)) return plain(req, http::status::forbidden, "forbidden\n");
    if (req.method() != http::verb::get)
      return plain(req, http::status::method_not_allowed, "method not allowed\n");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json;charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = nlohmann::json{{"token", token_}}.dump();
    res.prepare_payload();
    return res;
  }

  awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(16 * 1024);
      stream.expires_after(kRequestDeadline);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
      if (ec) co_return;
      auto req = parser.release();
      if (target_path(req.target()) == "/ws") {
        co_await upgrade(std::move(stream), std::move(req));
        co_return;
      }
      auto res = answer(req);
      stream.expires_after(kRequestDeadline);
      auto [wec, wn] = co_await http::async_write(stream, res, kUse);
      if (wec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  awaitable<void> refuse(beast::tcp_stream& stream, http::response<http::string_body> res) {
    res.keep_alive(false);
    stream.expires_after(kRequestDeadline);
    co_await http::async_write(stream, res, kUse);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  awaitable<void> upgrade(beast::tcp_stream stream, http::request<http::empty_body> req) {
    if (!authorized(req))
      co_return co_await refuse(stream, plain(req, http::status::forbidden, "forbidden\n"));
    if (options_.check_origin) {
      auto origin = req.find(http::field::origin);
      if (origin == req.end() || !origin_allowed(origin->value(), origins_))
        co_return co_await refuse(stream,
                                  plain(req, http::status::forbidden, "origin not allowed\n"));
    }
    if (!is_upgrade(req))
      co_return co_await refuse(stream,
                                plain(req, http::status::upgrade_required, "expected websocket\n"));
    if (!offers_subprotocol(req[http::field::sec_websocket_protocol], protocol::kSubprotocol))
      co_return co_await refuse(
          stream, plain(req, http::status::bad_request, "expected the tty subprotocol\n"));
    std::vector<std::string> argv = options_.command;
    if (options_.url_arg) {
      auto args = url_args(req.target());
      if (!args)
        co_return co_await refuse(
            stream, plain(req, http::status::bad_request, args.error().text() + "\n"));
      argv.insert(argv.end(), args->begin(), args->end());
    }

    stream.expires_never();
    WebSocket::AcceptOptions accept;
    accept.target = std::string(req.target());
    for (const auto& f : req) accept.headers.emplace_back(f.name_string(), f.value());
    accept.subprotocol = protocol::kSubprotocol;
    accept.handshake = kCloseDeadline;
    accept.read_limit = kHelloMax;
    auto socket = std::make_unique<base::net::TcpSocket::Impl>(std::move(stream));
    auto ws =
        co_await WebSocket::Accept(base::net::TcpSocket(std::move(socket)), std::move(accept));
    if (!ws.open()) co_return;
    auto terminal = std::make_shared<Terminal>(*this, std::move(ws), std::move(argv));
    co_await terminal->run();
  }

  asio::io_context& io_;
  Options options_;
  std::string secret_;
  std::string token_;
  std::string hostname_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::vector<std::string> origins_;
  Children children_;
  asio::signal_set stop_signals_;
  PtyWatch ptys_;
  asio::posix::stream_descriptor ptys_ready_;
  std::unordered_map<uint64_t, std::weak_ptr<Terminal>> watched_;
  uint64_t watch_keys_ = 0;
};

awaitable<void> Server::watch_ptys() {
  constexpr size_t kBatch = 64;
  PtyWatch::Ready ready[kBatch];
  for (;;) {
    auto [ec] = co_await ptys_ready_.async_wait(asio::posix::descriptor_base::wait_read, kUse);
    if (ec) co_return;
    size_t n;
    do {
      n = ptys_.take(ready, kBatch);
      for (size_t i = 0; i < n; ++i) {
        auto it = watched_.find(ready[i].key);
        if (it == watched_.end()) continue;
        if (auto t = it->second.lock())
          t->on_ready(ready[i]);
        else
          watched_.erase(it);
      }
    } while (n == kBatch);
  }
}

Terminal::Terminal(Server& server, WebSocket ws, std::vector<std::string> argv)
    : server_(server),
      ws_(std::move(ws)),
      argv_(std::move(argv)),
      queue_has_(server.executor()),
      queue_room_(server.executor()),
      pty_wake_(server.executor()),
      pty_room_(server.executor()),
      exit_event_(server.executor()),
      tick_(server.executor()),
      exit_grace_(server.executor()),
      hold_(server.executor()) {}

Terminal::~Terminal() {
  // The server may be gone at shutdown: closing the master leaves its watch.
  if (master_ >= 0) ::close(master_);
}

void Terminal::close_pty() {
  if (master_ < 0) return;
  server_.unwatch(master_, watch_key_);
  ::close(master_);
  master_ = -1;
}

void Terminal::on_ready(const PtyWatch::Ready& r) {
  if (r.readable) {
    readable_ = true;
    hangup_ = hangup_ || r.hangup;
    pty_wake_.notify();
  }
  if (r.writable || r.hangup) {
    room_ = true;
    pty_room_.notify();
  }
}

void Terminal::spawn(awaitable<void> task) {
  asio::co_spawn(server_.executor(), std::move(task),
                 [self = shared_from_this()](std::exception_ptr e) { log_exception(e); });
}

Buffer Terminal::take_buffer() {
  Buffer b;
  if (!spare_.empty()) {
    b.data = std::move(spare_.back());
    spare_.pop_back();
  } else {
    b.data.reset(new char[1 + kChunk]);  // not zeroed: it is filled by read()
  }
  b.pooled = true;
  return b;
}

Buffer Terminal::text_message(char kind, std::string_view payload) {
  Buffer b;
  b.data.reset(new char[1 + payload.size()]);
  b.data[0] = kind;
  std::copy(payload.begin(), payload.end(), b.data.get() + 1);
  b.size = 1 + payload.size();
  return b;
}

awaitable<void> Terminal::run() {
  // The first message: the token and the size.
  Hello hello;
  {
    asio::steady_timer deadline(server_.executor(), kHelloDeadline);
    deadline.async_wait([this](boost::system::error_code ec) {
      if (!ec) ws_.abort();
    });
    for (;;) {
      Message m;
      if (co_await ws_.read(m) != Outcome::done) co_return;
      if (m.data.empty()) continue;
      auto h = parse_hello(m.data);
      if (!h || !base::constant_time_equal(h->token, server_.token())) {
        deadline.cancel();
        co_await ws_.close(kPolicyError, "authentication failed");
        co_return;
      }
      hello = *h;
      break;
    }
    deadline.cancel();
  }
  ws_.set_read_limit(kMessageMax);

  auto child = spawn_in_pty(argv_, hello.size.columns, hello.size.rows);
  if (!child) {
    log("{}", child.error().text());
    Buffer b = text_message(protocol::kOutput, "ttyd: " + child.error().text() + "\r\n");
    co_await ws_.write(std::string_view(b.data.get(), b.size), false);
    co_await ws_.close(kInternalError, "could not start the program");
    co_return;
  }
  pid_ = child->pid;
  master_ = child->master;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  auto key = server_.watch(master_, weak_from_this());
  if (!key) {
    log("{}", key.error().text());
    ::close(std::exchange(master_, -1));
    finish();
    co_return;
  }
  watch_key_ = *key;
  server_.children().watch(pid_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->on_exit();
  });

  std::string title = argv_.front();
  for (size_t i = 1; i < server_.options().command.size(); ++i) title += " " + argv_[i];
  if (!server_.hostname().empty()) title += " (" + server_.hostname() + ")";
  queue_.push_back(Out{text_message(protocol::kTitle, title)});
  queue_.push_back(Out{text_message(protocol::kPreferences, "{}")});

  spawn(write_loop());
  spawn(read_pty());
  spawn(tick());
  co_await read_client();
  finish();
}

awaitable<void> Terminal::read_client() {
  Message m;
  while (!finished_) {
    if (co_await ws_.read(m) != Outcome::done) break;
    co_await handle(m.data);
  }
}

awaitable<void> Terminal::handle(std::string_view message) {
  if (message.empty()) co_return;
  std::string_view payload = message.substr(1);
  switch (message[0]) {
    case protocol::kInput:
      // Its echo goes out at once, with what is held.
      last_input_ = Clock::now();
      hold_.cancel();
      if (server_.options().writable && !payload.empty() && !exited_) co_await write_input(payload);
      break;
    case protocol::kResize:
      if (auto size = parse_size(payload); size && master_ >= 0)
        (void)set_pty_size(master_, size->columns, size->rows);
      break;
    case protocol::kPause:
      paused_ = true;
      break;
    case protocol::kResume:
      paused_ = false;
      pty_wake_.notify();
      break;
    default:
      break;
  }
}

// All of it, waiting for room when the program reads slower than it comes.
// A failed write means the program is gone; its exit ends the socket.
awaitable<void> Terminal::write_input(std::string_view data) {
  bool waited = false;
  while (!data.empty() && !finished_ && master_ >= 0) {
    ssize_t n = ::write(master_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waited) server_.want_room(master_, watch_key_, true);
      waited = true;
      room_ = false;
      while (!room_ && !finished_) co_await pty_room_.wait();
    } else {
      break;
    }
  }
  if (waited && master_ >= 0) server_.want_room(master_, watch_key_, false);
}

// The message the reader may still add to: the last one waiting, when the
// writer has not taken it and it has room.
Buffer* Terminal::open_tail() {
  if (queue_.empty()) return nullptr;
  Buffer& b = queue_.back().buf;
  return b.pooled && b.size < 1 + kChunk ? &b : nullptr;
}

// One read at a time, each into the message still waiting when there is
// one, so that output the socket could not take yet leaves in one message.
// A read that leaves room has emptied the terminal for now, and a read of an
// empty terminal sleeps in the kernel until the tty hands more over, with
// every other terminal of this thread waiting behind it: while others
// stream, the read after a short one waits until the watch tells of more.
awaitable<void> Terminal::read_pty() {
  while (!finished_ && !exit_grace_over_ && master_ >= 0) {
    if ((paused_ && !exited_) || !readable_) {
      co_await pty_wake_.wait();
      continue;
    }
    Buffer* tail = open_tail();
    if (!tail && queue_.size() >= kQueueMax) {
      co_await queue_room_.wait();
      continue;
    }
    Buffer fresh;
    if (!tail) {
      fresh = take_buffer();
      fresh.data[0] = protocol::kOutput;
      fresh.size = 1;
    }
    Buffer& into = tail ? *tail : fresh;
    const size_t room = 1 + kChunk - into.size;
    ssize_t n = ::read(master_, into.data.get() + into.size, room);
    if (n <= 0) {
      if (!tail) spare_.push_back(std::move(fresh.data));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        readable_ = hangup_ = false;
        continue;
      }
      break;  // EIO: nothing holds the terminal any more
    }
    into.size += static_cast<size_t>(n);
    // A read that left room took all there was: the next waits for the watch
    // to tell of more (a read at once would get the few bytes of the next
    // hand-over, or sleep in the kernel until it is done). Once the other
    // side has hung up no more news comes: read to the end.
    if (static_cast<size_t>(n) < room && !hangup_) readable_ = false;
    if (!tail) push(Out{std::move(fresh)});
  }
  // The socket ends once the program has.
  while (!exited_ && !finished_) co_await pty_wake_.wait();
  if (finished_) co_return;
  while (queue_.size() >= kQueueMax && !finished_) co_await queue_room_.wait();
  if (finished_) co_return;
  push(Out{{}, true});
}

// A message behind the one the writer holds for its frame: that one is as
// full as it gets, and goes now.
void Terminal::push(Out out) {
  queue_.push_back(std::move(out));
  queue_has_.notify();
  if (queue_.size() > 1) hold_.cancel();
}

void Terminal::on_exit() {
  exited_ = true;
  exit_event_.notify();
  pty_wake_.notify();
  // Output written just before the end is still read, up to the first EIO
  // or for a short while when something else keeps the terminal open.
  exit_grace_.expires_after(kExitGrace);
  exit_grace_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->exit_grace_over_ = true;
    self->pty_wake_.notify();
  });
}

awaitable<void> Terminal::write_loop() {
  for (;;) {
    if (finished_) break;
    if (ping_due_) {
      ping_due_ = false;
      writing_since_ = Clock::now();
      auto pinged = co_await ws_.ping();
      writing_since_.reset();
      if (pinged != Outcome::done) break;
      continue;
    }
    if (queue_.empty()) {
      co_await queue_has_.wait();
      continue;
    }
    // Output streaming in: what comes before the end of the frame of the
    // last message goes into this message, so that the client (and a relay
    // on the way) takes one message a frame, not many. Output in a later
    // frame goes at once, and shortly after input nothing is held: its echo
    // goes at once.
    if (const Out& next = queue_.front();
        queue_.size() == 1 && next.buf.pooled && next.buf.size < 1 + kChunk) {
      const auto now = Clock::now(), due = frame_end(last_sent_);
      if (now < due && now - last_input_ > kEchoWindow) {
        hold_.expires_at(due);
        co_await hold_.async_wait(kUse);
        if (queue_.empty()) continue;
      }
    }
    Out out = std::move(queue_.front());
    queue_.pop_front();
    queue_room_.notify();
    if (out.close) {
      writing_since_ = Clock::now();
      co_await ws_.close(1000);
      writing_since_.reset();
      break;
    }
    writing_since_ = Clock::now();
    auto wrote = co_await ws_.write(std::string_view(out.buf.data.get(), out.buf.size), false);
    writing_since_.reset();
    if (out.buf.pooled) last_sent_ = Clock::now();
    if (out.buf.pooled && spare_.size() < kQueueMax + 2) spare_.push_back(std::move(out.buf.data));
    if (wrote != Outcome::done) break;
  }
  finish();
}

awaitable<void> Terminal::tick() {
  int seconds = 0;
  const int interval = server_.options().ping_interval;
  while (!finished_) {
    tick_.expires_after(1s);
    co_await tick_.async_wait(kUse);
    if (finished_) break;
    if (writing_since_ && Clock::now() - *writing_since_ > kWriteStall) {
      log("a client stopped reading for {} s; closing its terminal",
          std::chrono::duration_cast<std::chrono::seconds>(kWriteStall).count());
      finish();
      break;
    }
    if (interval > 0 && ++seconds >= interval) {
      seconds = 0;
      ping_due_ = true;
      queue_has_.notify();
    }
  }
}

void Terminal::finish() {
  if (finished_) return;
  finished_ = true;
  queue_has_.notify();
  queue_room_.notify();
  pty_wake_.notify();
  pty_room_.notify();
  hold_.cancel();
  tick_.cancel();
  ws_.abort();
  if (pid_ > 1) spawn(end_child());
}

// Hang up the program's process group, give it a moment, then kill what is
// left. The leader stays unreaped until then, so the group id is still ours.
awaitable<void> Terminal::end_child() {
  signal_group(pid_, SIGHUP);
  if (!exited_) co_await exit_event_.wait_for(kHangupGrace);
  asio::steady_timer members(server_.executor(), kMembersGrace);
  co_await members.async_wait(kUse);
  signal_group(pid_, SIGKILL);
  close_pty();
  server_.children().release(pid_);
}

}  // namespace

int serve(const Options& options, std::string secret) {
  asio::io_context io(1);
  Server server(io, options, std::move(secret));
  if (auto s = server.listen(); !s) {
    log("{}", s.error().text());
    return 1;
  }
  if (auto s = server.start(); !s) {
    log("{}", s.error().text());
    return 1;
  }
  io.run();
  return 0;
}

}  // namespace termd
