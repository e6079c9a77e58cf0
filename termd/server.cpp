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

#include "base/crypto.h"
#include "base/listener.h"
#include "base/net/socket_impl.h"
#include "base/net/websocket.h"
#include "base/random.h"
#include "base/spawn.h"
#include "termd/protocol.h"
#include "termd/pty.h"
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

 private:
  awaitable<void> read_client();
  awaitable<void> handle(std::string_view message);
  awaitable<void> read_pty();
  awaitable<void> write_loop();
  awaitable<void> tick();
  awaitable<void> end_child();
  awaitable<bool> push(Buffer b);
  void on_exit();
  Buffer take_buffer();
  Buffer text_message(char kind, std::string_view payload);
  size_t read_available(char* p, size_t room);
  void spawn(awaitable<void> task);

  Server& server_;
  WebSocket ws_;
  std::vector<std::string> argv_;
  asio::posix::stream_descriptor pty_;
  pid_t pid_ = -1;

  std::deque<Out> queue_;
  std::vector<std::unique_ptr<char[]>> spare_;
  Event queue_has_;
  Event queue_room_;
  Event pty_wake_;
  Event exit_event_;
  asio::steady_timer tick_;
  asio::steady_timer exit_grace_;

  bool paused_ = false;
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
        stop_signals_(io, SIGTERM, SIGINT, SIGHUP) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) hostname_ = host;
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

  void start() {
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
  }

  const Options& options() const { return options_; }
  const std::string& token() const { return token_; }
  const std::string& hostname() const { return hostname_; }
  Children& children() { return children_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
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
};

Terminal::Terminal(Server& server, WebSocket ws, std::vector<std::string> argv)
    : server_(server),
      ws_(std::move(ws)),
      argv_(std::move(argv)),
      pty_(server.executor()),
      queue_has_(server.executor()),
      queue_room_(server.executor()),
      pty_wake_(server.executor()),
      exit_event_(server.executor()),
      tick_(server.executor()),
      exit_grace_(server.executor()) {}

Terminal::~Terminal() {
  boost::system::error_code ignored;
  pty_.close(ignored);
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
  ::fcntl(child->master, F_SETFL, ::fcntl(child->master, F_GETFL) | O_NONBLOCK);
  pty_.assign(child->master);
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
      if (server_.options().writable && !payload.empty() && !exited_) {
        // A failed write means the program is gone; its exit ends the socket.
        co_await asio::async_write(pty_, asio::buffer(payload.data(), payload.size()), kUse);
      }
      break;
    case protocol::kResize:
      if (auto size = parse_size(payload); size && pty_.is_open())
        (void)set_pty_size(pty_.native_handle(), size->columns, size->rows);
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

// Whatever the terminal holds right now, without waiting.
size_t Terminal::read_available(char* p, size_t room) {
  size_t got = 0;
  while (got < room) {
    ssize_t n = ::read(pty_.native_handle(), p + got, room - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

awaitable<bool> Terminal::push(Buffer b) {
  while (queue_.size() >= kQueueMax && !finished_) co_await queue_room_.wait();
  if (finished_) co_return false;
  queue_.push_back(Out{std::move(b)});
  queue_has_.notify();
  co_return true;
}

awaitable<void> Terminal::read_pty() {
  while (!finished_ && !exit_grace_over_) {
    if (paused_ && !exited_) {
      co_await pty_wake_.wait();
      continue;
    }
    Buffer b = take_buffer();
    b.data[0] = protocol::kOutput;
    auto [ec, n] = co_await pty_.async_read_some(asio::buffer(b.data.get() + 1, kChunk), kUse);
    if (ec) {
      spare_.push_back(std::move(b.data));
      if (ec == asio::error::operation_aborted) continue;
      break;  // EIO: nothing holds the terminal any more
    }
    // The kernel hands the terminal over in small pieces; take what else is
    // there already, so that one message carries more.
    n += read_available(b.data.get() + 1 + n, kChunk - n);
    b.size = 1 + n;
    if (!co_await push(std::move(b))) co_return;
  }
  // The socket ends once the program has.
  while (!exited_ && !finished_) co_await pty_wake_.wait();
  if (finished_) co_return;
  while (queue_.size() >= kQueueMax && !finished_) co_await queue_room_.wait();
  if (finished_) co_return;
  queue_.push_back(Out{{}, true});
  queue_has_.notify();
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
    boost::system::error_code ignored;
    self->pty_.cancel(ignored);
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
  tick_.cancel();
  ws_.abort();
  boost::system::error_code ignored;
  pty_.cancel(ignored);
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
  boost::system::error_code ignored;
  pty_.close(ignored);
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
  server.start();
  io.run();
  return 0;
}

}  // namespace termd
