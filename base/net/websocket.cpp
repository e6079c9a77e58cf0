#include "base/net/websocket.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/net/socket_impl.h"
#include "base/random.h"
#include "base/spawn.h"

namespace base::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Outcome outcome(const beast::error_code& ec) {
  if (!ec) return Outcome::done;
  if (ec == websocket::error::closed || ec == asio::error::operation_aborted ||
      ec == beast::errc::not_connected || ec == asio::error::bad_descriptor)
    return Outcome::closed;
  return Outcome::failed;
}

websocket::stream_base::timeout timeouts(std::chrono::milliseconds handshake,
                                         std::chrono::milliseconds idle) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = handshake;
  t.idle_timeout = idle.count() > 0 ? beast::websocket::stream_base::duration(idle)
                                    : websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

// The stream a plain websocket runs on: the TCP stream, where a message
// that WebSocket::write sent itself may have left bytes behind (the socket
// was full). Beast's own writes (pongs, closes) wait for those bytes, and
// the count of Beast's writes under way tells WebSocket::write when it may
// send at all.
class GatedStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit GatedStream(beast::tcp_stream s) : g_(std::make_shared<Gate>(std::move(s))) {}

  executor_type get_executor() { return g_->next.get_executor(); }
  beast::tcp_stream& next_layer() { return g_->next; }
  const beast::tcp_stream& next_layer() const { return g_->next; }

  // Once the websocket is open the TCP stream has no time limit of its own
  // (the websocket's closes the socket), so reads go to the socket itself:
  // one handler wrapper and one executor copy less for every read.
  void read_bare() { g_->bare_reads = true; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (g_->bare_reads)
      return g_->next.socket().async_read_some(buffers, std::forward<Token>(token));
    return g_->next.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [g = g_](auto handler, const Buffers& b) {
          ++g->beast_writes;
          auto ex = asio::get_associated_executor(handler, g->next.get_executor());
          auto done = asio::bind_executor(
              ex, [g, h = std::move(handler)](beast::error_code ec, size_t n) mutable {
                --g->beast_writes;
                std::move(h)(ec, n);
              });
          if (!g->flushing) return g->next.async_write_some(b, std::move(done));
          g->flushed.async_wait([g, b, d = std::move(done)](beast::error_code) mutable {
            g->next.async_write_some(b, std::move(d));
          });
        },
        token, buffers);
  }

  // Whether WebSocket::write may put bytes on the socket itself now.
  bool idle() const { return g_->beast_writes == 0 && !g_->flushing; }
  // Around the sending of what a message left behind.
  void begin_flush() { g_->flushing = true; }
  void end_flush() {
    g_->flushing = false;
    g_->flushed.cancel();
  }

 private:
  struct Gate {
    explicit Gate(beast::tcp_stream s) : next(std::move(s)), flushed(next.get_executor()) {
      flushed.expires_at(asio::steady_timer::time_point::max());
    }
    beast::tcp_stream next;
    asio::steady_timer flushed;  // cancelled when a flush ends
    int beast_writes = 0;
    bool flushing = false;
    bool bare_reads = false;
  };
  // Shared with the handlers of Beast's writes.
  std::shared_ptr<Gate> g_;
};

template <class Handler>
void async_teardown(beast::role_type role, GatedStream& s, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

// A message up to this size goes out as one frame header and its payload in
// one call when the socket takes it (see WebSocket::write): keystrokes and
// screen updates. Longer ones (a flood of output) go through Beast as they
// did, in the pieces it has always sent.
constexpr size_t kDirectMax = 16 * 1024;

// RFC 6455 section 5.2: FIN and the opcode, the length (up to kDirectMax),
// and the mask key.
size_t frame_header(unsigned char* out, size_t length, bool text, const unsigned char* key) {
  static_assert(kDirectMax <= 0xffff, "the 16-bit length form holds every direct message");
  size_t n = 0;
  out[n++] = static_cast<unsigned char>(0x80 | (text ? 0x1 : 0x2));
  const unsigned char masked = key ? 0x80 : 0;
  if (length < 126) {
    out[n++] = static_cast<unsigned char>(masked | length);
  } else {
    out[n++] = masked | 126;
    out[n++] = static_cast<unsigned char>(length >> 8);
    out[n++] = static_cast<unsigned char>(length);
  }
  if (key) {
    std::memcpy(out + n, key, 4);
    n += 4;
  }
  return n;
}

// XORs the payload with the key, a word at a time.
void mask(std::string& payload, const unsigned char* key) {
  unsigned char k8[8];
  for (int i = 0; i < 8; ++i) k8[i] = key[i % 4];
  uint64_t word_key;
  std::memcpy(&word_key, k8, 8);
  char* p = payload.data();
  size_t n = payload.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w ^= word_key;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ static_cast<char>(key[i % 4]));
}

}  // namespace

struct WebSocket::Impl {
  using Plain = websocket::stream<GatedStream>;
  using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Impl(beast::tcp_stream s) : plain(std::make_unique<Plain>(GatedStream(std::move(s)))) {
    plain->auto_fragment(false);
  }
  Impl(asio::any_io_executor ex, std::unique_ptr<asio::ssl::context> c)
      : ctx(std::move(c)), tls(std::make_unique<Tls>(ex, *ctx)) {
    tls->auto_fragment(false);
  }

  // The websocket, whichever stream it runs on.
  template <class F>
  decltype(auto) with(F&& f) {
    if (tls) return f(*tls);
    return f(*plain);
  }
  beast::tcp_stream& lowest() {
    return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain);
  }
  void opened() {
    open = true;
    if (plain) plain->next_layer().read_bare();
  }

  std::unique_ptr<asio::ssl::context> ctx;  // outlives the stream over it
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Tls> tls;
  bool open = false;
  // The opening handshake's answer, when dialled.
  websocket::response_type response;
  std::string error;
  std::function<void(Control)> control;
  // Dialled: our frames are masked (RFC 6455 section 5.3), each with a key
  // from the system's cryptographic source, drawn 64 keys at a time.
  bool client = false;
  std::string keys;
  size_t keys_left = 0;
  std::string masked;  // a masked payload on its way

  const unsigned char* next_key() {
    if (keys_left == 0) {
      keys = base::random_bytes(256);
      keys_left = keys.size();
    }
    keys_left -= 4;
    return reinterpret_cast<const unsigned char*>(keys.data()) + keys_left;
  }
};

namespace {

// A client context that checks the peer: the system's authorities, and the
// CA file's when one is named.
std::unique_ptr<asio::ssl::context> checkingContext(const std::string& ca_file, std::string& err) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ec;
  ctx->set_verify_mode(asio::ssl::verify_peer);
  ctx->set_default_verify_paths(ec);
  if (!ca_file.empty()) {
    ctx->load_verify_file(ca_file, ec);
    if (ec) {
      err = "reading " + ca_file + ": " + ec.message();
      return nullptr;
    }
  }
  return ctx;
}

bool isAddress(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

asio::any_io_executor ExecutorOf(const TcpSocket& socket) {
  return socket.impl().stream.get_executor();
}

void DialStop::stop() {
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    ex = ex_;
  }
  if (!ex) return;
  // The step under way is read on the dial's executor, where it changes.
  asio::dispatch(ex, [self = shared_from_this()] {
    std::function<void()> cancel;
    {
      std::lock_guard lock(self->mu_);
      cancel = std::move(self->cancel_);
    }
    if (cancel) cancel();
  });
}

bool DialStop::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

bool DialStop::arm(asio::any_io_executor ex, std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  ex_ = std::move(ex);
  cancel_ = std::move(cancel);
  return true;
}

WebSocket::WebSocket() = default;
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

awaitable<WebSocket> WebSocket::Accept(TcpSocket socket, AcceptOptions how) {
  WebSocket out;
  if (!socket) co_return out;
  auto impl = std::make_shared<Impl>(std::move(socket.impl().stream));
  auto& ws = *impl->plain;
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(timeouts(how.handshake, {}));
  ws.read_message_max(how.read_limit);
  if (!how.subprotocol.empty()) {
    ws.set_option(
        websocket::stream_base::decorator([p = how.subprotocol](websocket::response_type& res) {
          res.set(http::field::sec_websocket_protocol, p);
        }));
  }
  http::request<http::empty_body> req;
  req.method(http::verb::get);
  req.target(how.target);
  req.version(11);
  for (const auto& [name, value] : how.headers) req.insert(name, value);
  auto [ec] = co_await ws.async_accept(req, use_tuple);
  if (ec) {
    impl->error = ec.message();
  } else {
    impl->opened();
  }
  out.impl_ = std::move(impl);
  co_return out;
}

awaitable<WebSocket> WebSocket::Dial(asio::any_io_executor ex, DialOptions how) {
  WebSocket out;
  std::shared_ptr<Impl> impl;
  if (how.tls) {
    std::string err;
    auto ctx = checkingContext(how.ca_file, err);
    if (!ctx) {
      out.impl_ = std::make_shared<Impl>(beast::tcp_stream(ex));
      out.impl_->error = err;
      co_return out;
    }
    impl = std::make_shared<Impl>(ex, std::move(ctx));
  } else {
    impl = std::make_shared<Impl>(beast::tcp_stream(ex));
  }
  impl->client = true;
  out.impl_ = impl;
  impl->response.result(0u);  // no answer until the handshake reads one
  auto& stream = impl->lowest();
  // Each step a stop can end; once open, a stop changes nothing.
  std::weak_ptr<Impl> weak = impl;
  auto close_socket = [weak] {
    if (auto i = weak.lock()) {
      beast::error_code ignored;
      i->lowest().socket().close(ignored);
    }
  };
  struct Disarm {
    DialStop* stop;
    ~Disarm() {
      if (stop) stop->arm({}, nullptr);
    }
  } disarm{how.stop.get()};
  auto stopped = [&] { return how.stop && how.stop->stopped(); };
  if (how.stop && !how.stop->arm(ex, close_socket)) {
    impl->error = "stopped";
    co_return out;
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(how.host, ec);
  tcp::endpoint ep;
  stream.expires_after(how.timeout);
  if (ec) {
    // The name's lookup counts against the same limit.
    using namespace asio::experimental::awaitable_operators;
    auto resolver = std::make_shared<tcp::resolver>(ex);
    if (how.stop) how.stop->arm(ex, [resolver] { resolver->cancel(); });
    asio::steady_timer limit(ex, how.timeout);
    auto looked =
        co_await (resolver->async_resolve(how.host, std::to_string(how.port), use_tuple) ||
                  limit.async_wait(use_tuple));
    if (how.stop) how.stop->arm(ex, close_socket);
    if (stopped()) {
      impl->error = "stopped";
      co_return out;
    }
    if (looked.index() != 0) {
      impl->error = "looking up " + how.host + " took too long";
      co_return out;
    }
    auto [rec, found] = std::get<0>(looked);
    if (rec || found.empty()) {
      impl->error = rec ? rec.message() : "no address";
      co_return out;
    }
    ep = *found.begin();
  } else {
    ep = tcp::endpoint(address, static_cast<unsigned short>(how.port));
  }
  stream.socket().open(ep.protocol(), ec);
  if (ec) {
    impl->error = ec.message();
    co_return out;
  }
  base::set_cloexec(stream.socket().native_handle());
  auto [cec] = co_await stream.async_connect(ep, use_tuple);
  if (stopped()) {
    impl->error = "stopped";
    co_return out;
  }
  if (cec) {
    impl->error = cec.message();
    co_return out;
  }
  if (how.no_delay) stream.socket().set_option(tcp::no_delay(true), ec);
  if (impl->tls) {
    auto& tls = impl->tls->next_layer();
    if (!isAddress(how.host)) SSL_set_tlsext_host_name(tls.native_handle(), how.host.c_str());
    tls.set_verify_callback(asio::ssl::host_name_verification(how.host));
    auto [tec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (stopped()) {
      impl->error = "stopped";
      co_return out;
    }
    if (tec) {
      impl->error = tec.message();
      co_return out;
    }
  }
  // The Host field: an IPv6 address in brackets, the port left out when it
  // is the scheme's own.
  std::string host = how.host.find(':') != std::string::npos ? "[" + how.host + "]" : how.host;
  if (how.port != (how.tls ? 443 : 80)) host += ":" + std::to_string(how.port);
  beast::error_code hec;
  co_await impl->with([&](auto& ws) -> awaitable<void> {
    ws.auto_fragment(how.fragment);
    ws.read_message_max(how.read_limit);
    ws.set_option(websocket::stream_base::decorator(
        [headers = how.headers, p = how.subprotocol](websocket::request_type& req) {
          for (const auto& [name, value] : headers) req.set(name, value);
          if (!p.empty()) req.set(http::field::sec_websocket_protocol, p);
        }));
    auto [e] = co_await ws.async_handshake(impl->response, host, how.target, use_tuple);
    hec = e;
  });
  stream.expires_never();
  // Only a refused upgrade read an answer; a handshake cut short (a stop,
  // the time limit) may leave a status that no server sent.
  if (hec && hec != websocket::error::upgrade_declined) impl->response.result(0u);
  if (stopped()) {
    impl->error = "stopped";
    co_return out;
  }
  if (hec) {
    impl->error = hec.message();
    co_return out;
  }
  impl->with([&](auto& ws) { ws.set_option(timeouts(how.timeout, {})); });
  impl->opened();
  co_return out;
}

bool WebSocket::open() const {
  return impl_ && impl_->open;
}

int WebSocket::status() const {
  return impl_ ? static_cast<int>(impl_->response.result_int()) : 0;
}

std::string WebSocket::header(std::string_view name) const {
  if (!impl_) return {};
  auto it = impl_->response.find(beast::string_view(name.data(), name.size()));
  return it == impl_->response.end() ? std::string() : std::string(it->value());
}

std::string WebSocket::body() const {
  return impl_ ? impl_->response.body() : std::string();
}

std::string WebSocket::error() const {
  if (!impl_) return "no socket";
  return impl_->error;
}

asio::any_io_executor WebSocket::executor() const {
  return impl_->lowest().get_executor();
}

void WebSocket::set_timeouts(std::chrono::milliseconds handshake, std::chrono::milliseconds idle) {
  if (impl_) impl_->with([&](auto& ws) { ws.set_option(timeouts(handshake, idle)); });
}

void WebSocket::set_read_limit(size_t bytes) {
  if (impl_) impl_->with([&](auto& ws) { ws.read_message_max(bytes); });
}

void WebSocket::on_control(std::function<void(Control)> f) {
  if (!impl_) return;
  impl_->control = std::move(f);
  impl_->with([impl = impl_.get()](auto& ws) {
    ws.control_callback([impl](websocket::frame_type kind, beast::string_view) {
      if (!impl->control) return;
      impl->control(kind == websocket::frame_type::ping   ? Control::ping
                    : kind == websocket::frame_type::pong ? Control::pong
                                                          : Control::close);
    });
  });
}

awaitable<Outcome> WebSocket::read(Message& into) {
  if (!impl_) co_return Outcome::closed;
  auto impl = impl_;
  // Straight into the message: a terminal's output is not copied again.
  into.data.clear();
  auto buffer = asio::dynamic_buffer(into.data);
  beast::error_code ec;
  if (impl->plain) {
    // Without a coroutine of its own for the stream's kind: a read per message.
    auto [e, n] = co_await impl->plain->async_read(buffer, use_tuple);
    ec = e;
    into.text = impl->plain->got_text();
  } else {
    auto [e, n] = co_await impl->tls->async_read(buffer, use_tuple);
    ec = e;
    into.text = impl->tls->got_text();
  }
  if (ec) {
    impl->error = ec.message();
    co_return outcome(ec);
  }
  co_return Outcome::done;
}

awaitable<Outcome> WebSocket::read_some(char* data, size_t size, size_t& got) {
  got = 0;
  if (!impl_) co_return Outcome::closed;
  auto impl = impl_;
  beast::error_code ec;
  co_await impl->with([&](auto& ws) -> awaitable<void> {
    auto [e, n] = co_await ws.async_read_some(asio::buffer(data, size), use_tuple);
    ec = e;
    got = n;
  });
  if (ec) {
    impl->error = ec.message();
    co_return outcome(ec);
  }
  co_return Outcome::done;
}

awaitable<Outcome> WebSocket::write(std::string_view data, bool text,
                                    std::chrono::milliseconds limit) {
  if (!impl_) co_return Outcome::closed;
  auto impl = impl_;
  // A message that the socket takes at once goes out in this call, as one
  // frame in one send: no operation is left to complete later, so the caller
  // is not woken again for it. When the socket takes none of it, Beast
  // writes it and waits for room; when it takes a part, the rest follows
  // below, before anything of Beast's.
  unsigned char header[8];
  size_t header_size = 0, sent = 0;
  std::string_view payload = data;
  bool direct = false;
  if (impl->plain && impl->open && impl->plain->is_open() && impl->plain->next_layer().idle() &&
      data.size() <= kDirectMax &&
      (!impl->plain->auto_fragment() || data.size() <= impl->plain->write_buffer_bytes()) &&
      impl->lowest().socket().is_open()) {
    const unsigned char* key = impl->client ? impl->next_key() : nullptr;
    direct = true;
    header_size = frame_header(header, data.size(), text, key);
    if (key) {
      impl->masked.assign(data);
      mask(impl->masked, key);
      payload = impl->masked;
    }
    iovec iov[2] = {{header, header_size}, {const_cast<char*>(payload.data()), payload.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    ssize_t n;
    do {
      n = ::sendmsg(impl->lowest().socket().native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      beast::error_code ec(errno, beast::system_category());
      impl->error = ec.message();
      co_return outcome(ec);
    }
    sent = n < 0 ? 0 : static_cast<size_t>(n);
    if (sent == header_size + payload.size()) co_return Outcome::done;
    if (sent == 0) direct = false;
  }
  std::optional<asio::steady_timer> deadline;
  std::shared_ptr<bool> late;
  if (limit.count() > 0) {
    late = std::make_shared<bool>(false);
    deadline.emplace(impl->lowest().get_executor(), limit);
    deadline->async_wait([impl, late](beast::error_code e) {
      if (e) return;
      *late = true;
      beast::error_code ignored;
      impl->lowest().socket().close(ignored);
    });
  }
  beast::error_code ec;
  if (direct) {
    auto& gate = impl->plain->next_layer();
    gate.begin_flush();
    const size_t from_header = std::min(sent, header_size);
    const size_t from_payload = sent - from_header;
    std::array<asio::const_buffer, 2> rest = {
        asio::buffer(header + from_header, header_size - from_header),
        asio::buffer(payload.data() + from_payload, payload.size() - from_payload)};
    auto [e, n] = co_await asio::async_write(gate.next_layer(), rest, use_tuple);
    gate.end_flush();
    ec = e;
  } else {
    co_await impl->with([&](auto& ws) -> awaitable<void> {
      ws.text(text);
      auto [e, n] = co_await ws.async_write(asio::buffer(data.data(), data.size()), use_tuple);
      ec = e;
    });
  }
  if (deadline) deadline->cancel();
  if (late && *late) {
    impl->error = "the write took too long";
    co_return Outcome::failed;
  }
  if (ec) impl->error = ec.message();
  co_return outcome(ec);
}

awaitable<Outcome> WebSocket::ping() {
  if (!impl_) co_return Outcome::closed;
  auto impl = impl_;
  beast::error_code ec;
  co_await impl->with([&](auto& ws) -> awaitable<void> {
    auto [e] = co_await ws.async_ping({}, use_tuple);
    ec = e;
  });
  co_return outcome(ec);
}

awaitable<Outcome> WebSocket::close(uint16_t code, std::string_view reason) {
  if (!impl_) co_return Outcome::closed;
  auto impl = impl_;
  websocket::close_reason why(static_cast<websocket::close_code>(code),
                              beast::string_view(reason.data(), reason.size()));
  beast::error_code ec;
  co_await impl->with([&](auto& ws) -> awaitable<void> {
    auto [e] = co_await ws.async_close(why, use_tuple);
    ec = e;
  });
  co_return outcome(ec);
}

void WebSocket::abort() {
  if (!impl_) return;
  asio::dispatch(impl_->lowest().get_executor(), [impl = impl_] {
    beast::error_code ignored;
    impl->lowest().socket().close(ignored);
  });
}

uint16_t WebSocket::close_code() const {
  return impl_ ? impl_->with([](auto& ws) { return static_cast<uint16_t>(ws.reason().code); }) : 0;
}

std::string WebSocket::close_reason() const {
  return impl_ ? impl_->with([](auto& ws) { return std::string(ws.reason().reason.c_str()); })
               : std::string();
}

}  // namespace base::net
