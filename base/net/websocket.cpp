#include "base/net/websocket.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/any_completion_handler.hpp>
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
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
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

// Beast's websocket reaches the streams under it through type-erased
// handlers and buffer sequences of one type, so that the operations of those
// streams (the TCP stream's timed transfers, the socket's reads, TLS's) are
// compiled once, not once for each of Beast's operations and buffer types.
// A handler keeps its own executor beside the erased handler: Asio 1.81's
// erased executor cannot take the posts of TLS's and Beast's operations.
// The few buffers of a read or write are held without an allocation.
using IoHandler = asio::any_completion_handler<void(beast::error_code, size_t)>;
using DoneHandler = asio::any_completion_handler<void(beast::error_code)>;
template <class Handler>
using Bound = asio::executor_binder<Handler, asio::any_io_executor>;
using ReadBuffers = boost::container::small_vector<asio::mutable_buffer, 4>;
using WriteBuffers = boost::container::small_vector<asio::const_buffer, 4>;

template <class Handler, class Executor>
asio::any_io_executor executorOf(const Handler& h, const Executor& fallback) {
  return asio::get_associated_executor(h, fallback);
}

// The stream under a websocket: the TCP stream, or for wss the TLS stream
// over it. One type for both, so that Beast's websocket operations are
// compiled once; a read, a write or a close goes to the one there is, and
// completes on its handler's executor.
//
// A plain websocket's TCP stream has a gate, where a message
// that WebSocket::write sent itself may have left bytes behind (the socket
// was full). Beast's own writes (pongs, closes) wait for those bytes, and
// the count of Beast's writes under way tells WebSocket::write when it may
// send at all. Reads: WebSocket::read takes plain messages off the socket
// itself (see read_direct); what it read but did not take waits here in
// `inbox`, and Beast's reads take that first.
class Transport {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using Tls = beast::ssl_stream<beast::tcp_stream>;

  // A plain websocket's.
  explicit Transport(beast::tcp_stream s) : g_(std::make_shared<Gate>(std::move(s))) {}
  // A wss socket's.
  Transport(asio::any_io_executor ex, asio::ssl::context& ctx)
      : tls_(std::make_unique<Tls>(ex, ctx)) {}

  executor_type get_executor() { return next_layer().get_executor(); }
  // The TCP stream at the bottom, where Beast's get_lowest_layer ends.
  beast::tcp_stream& next_layer() { return tls_ ? beast::get_lowest_layer(*tls_) : g_->next; }
  const beast::tcp_stream& next_layer() const {
    return tls_ ? beast::get_lowest_layer(*tls_) : g_->next;
  }
  Tls& tls() { return *tls_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers& b) {
          auto ex = executorOf(handler, get_executor());
          read(ReadBuffers(asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b)),
               asio::bind_executor(ex, IoHandler(std::move(handler))));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers& b) {
          auto ex = executorOf(handler, get_executor());
          write(WriteBuffers(asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b)),
                asio::bind_executor(ex, IoHandler(std::move(handler))));
        },
        token, buffers);
  }

  // The websocket's close: TLS's (wss), then the TCP stream's, as Beast does.
  template <class Handler>
  friend void async_teardown(beast::role_type role, Transport& s, Handler&& handler) {
    auto ex = executorOf(handler, s.get_executor());
    s.teardown(role, asio::bind_executor(ex, DoneHandler(std::forward<Handler>(handler))));
  }

  // The rest is a plain websocket's gate.
  //
  // Once the websocket is open the TCP stream has no time limit of its own
  // (the websocket's closes the socket), so reads go to the socket itself:
  // one handler wrapper and one executor copy less for every read.
  void read_bare() { g_->bare_reads = true; }

  // Whether WebSocket::write may put bytes on the socket itself now.
  bool idle() const { return g_->beast_writes == 0 && !g_->flushing; }
  // Around the sending of what a message left behind.
  void begin_flush() { g_->flushing = true; }
  void end_flush() {
    g_->flushing = false;
    g_->flushed.cancel();
  }

  // Whether WebSocket::read may take messages off the socket itself: Beast
  // has read nothing since the handshake, so it holds no bytes.
  bool direct() const { return g_->bare_reads && !g_->beast_reads && !g_->leftover; }
  // Beast reads from now on (after what waits in the inbox).
  void to_beast() { g_->beast_reads = true; }
  // Whether Beast asked to read meanwhile (its close, draining).
  bool beast_waiting() const { return g_->beast_reads; }
  // Around a message that WebSocket::read reads itself.
  void begin_direct() { g_->direct_busy = true; }
  void end_direct() {
    g_->direct_busy = false;
    g_->read_free.cancel();
  }
  // The bytes read and not taken are the inbox's first `held`; its room
  // past them is kept for the next read.
  std::string& inbox() { return g_->inbox; }
  size_t& held() { return g_->held; }
  void ended(beast::error_code ec) { g_->ended = ec; }

  // A dialled socket keeps what the handshake read, to see whether Beast
  // holds bytes past the answer's head.
  void record_handshake() { g_->record = true; }
  void handshake_done() {
    g_->record = false;
    const auto end = g_->seen.find("\r\n\r\n");
    g_->leftover = end == std::string::npos || end + 4 != g_->seen.size();
    std::string().swap(g_->seen);
  }

 private:
  struct Gate {
    explicit Gate(beast::tcp_stream s)
        : next(std::move(s)), flushed(next.get_executor()), read_free(next.get_executor()) {
      flushed.expires_at(asio::steady_timer::time_point::max());
      read_free.expires_at(asio::steady_timer::time_point::max());
    }
    beast::tcp_stream next;
    asio::steady_timer flushed;    // cancelled when a flush ends
    asio::steady_timer read_free;  // cancelled when a direct read ends
    int beast_writes = 0;
    bool flushing = false;
    bool bare_reads = false;
    bool beast_reads = false;
    bool direct_busy = false;
    bool record = false;
    bool leftover = false;
    std::string inbox;  // read off the socket, not yet taken: its first `held`
    size_t held = 0;
    beast::error_code ended;  // how a direct read's last socket read ended
    std::string seen;         // what the handshake read, while recording
  };

  void read(ReadBuffers b, Bound<IoHandler> h) {
    if (tls_) return tls_->async_read_some(std::move(b), std::move(h));
    gatedRead(g_, std::move(b), std::move(h));
  }
  void write(WriteBuffers b, Bound<IoHandler> h) {
    if (tls_) return tls_->async_write_some(std::move(b), std::move(h));
    gatedWrite(g_, std::move(b), std::move(h));
  }
  void teardown(beast::role_type role, Bound<DoneHandler> h) {
    using websocket::async_teardown;
    if (tls_) return async_teardown(role, *tls_, std::move(h));
    async_teardown(role, g_->next, std::move(h));
  }

  static void gatedRead(const std::shared_ptr<Gate>& g, ReadBuffers b, Bound<IoHandler> h) {
    // From Beast's first read on, Beast holds what it read: only it reads.
    if (g->bare_reads) g->beast_reads = true;
    if (!g->direct_busy) return beast_read(g, std::move(b), std::move(h));
    // A message being read for WebSocket::read finishes first, as a read of
    // Beast's own holds off its close.
    g->read_free.async_wait([g, b = std::move(b), h = std::move(h)](beast::error_code) mutable {
      beast_read(g, std::move(b), std::move(h));
    });
  }

  static void beast_read(const std::shared_ptr<Gate>& g, ReadBuffers b, Bound<IoHandler> h) {
    if (g->held > 0 || g->ended) {
      // What a direct read got first: its bytes, then how its last read ended
      // (the end of the stream is told once; the socket would not tell again).
      const size_t n = asio::buffer_copy(b, asio::buffer(g->inbox.data(), g->held));
      g->inbox.erase(0, n);
      g->held -= n;
      beast::error_code ec;
      if (g->held == 0 && n == 0) std::swap(ec, g->ended);
      auto ex = h.get_executor();
      asio::post(ex, beast::bind_front_handler(std::move(h), ec, n));
      return;
    }
    if (g->bare_reads) return g->next.socket().async_read_some(b, std::move(h));
    if (!g->record) return g->next.async_read_some(b, std::move(h));
    // Through an erased handler too, so that the TCP stream's read is
    // compiled once.
    auto ex = h.get_executor();
    g->next.async_read_some(
        b, asio::bind_executor(
               ex, IoHandler([g, b, h = std::move(h)](beast::error_code ec, size_t n) mutable {
                 constexpr size_t kSeenMax = 64 * 1024;
                 if (g->seen.size() + n <= kSeenMax) {
                   const size_t at = g->seen.size();
                   g->seen.resize(at + n);
                   asio::buffer_copy(asio::buffer(g->seen.data() + at, n), b);
                 } else {
                   g->seen.assign(kSeenMax + 1, '\0');  // too much to hold: taken as leftover
                 }
                 std::move(h)(ec, n);
               })));
  }

  static void gatedWrite(const std::shared_ptr<Gate>& g, WriteBuffers b, Bound<IoHandler> h) {
    ++g->beast_writes;
    auto ex = h.get_executor();
    auto done =
        asio::bind_executor(ex, [g, h = std::move(h)](beast::error_code ec, size_t n) mutable {
          --g->beast_writes;
          std::move(h)(ec, n);
        });
    if (!g->flushing) return g->next.async_write_some(b, std::move(done));
    g->flushed.async_wait([g, b = std::move(b), d = std::move(done)](beast::error_code) mutable {
      g->next.async_write_some(b, std::move(d));
    });
  }

  // A plain websocket's, shared with the handlers of Beast's reads and
  // writes; a wss socket's TLS stream.
  std::shared_ptr<Gate> g_;
  std::unique_ptr<Tls> tls_;
};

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

// The frames WebSocket::read takes off the socket itself: each a whole
// message or a pong, of a form Beast takes and treats the same way (RFC
// 6455 section 5.2). Anything else (a ping, a close, a fragment, reserved
// bits or opcodes, a length not in its shortest form, a mask where none
// belongs, a message over the limit) is Beast's to read and answer.
constexpr size_t kDirectReadMax = 1 << 20;

struct FrameHead {
  enum Kind { more, message, pong, beast } kind = more;
  bool text = false;
  size_t size = 0;    // the head's bytes
  size_t length = 0;  // the payload's
  unsigned char key[4] = {};
  bool masked = false;
};

FrameHead frame_head(std::string_view in, bool masked, size_t limit) {
  FrameHead f;
  if (in.size() < 2) return f;
  const auto b0 = static_cast<unsigned char>(in[0]), b1 = static_cast<unsigned char>(in[1]);
  const unsigned op = b0 & 0x0f;
  const bool fin = (b0 & 0x80) != 0, rsv = (b0 & 0x70) != 0;
  f.masked = (b1 & 0x80) != 0;
  const bool control = op == 0xA;
  if (!fin || rsv || f.masked != masked || (op != 0x1 && op != 0x2 && !control)) {
    f.kind = FrameHead::beast;
    return f;
  }
  size_t length = b1 & 0x7f, at = 2;
  if (length == 126) {
    if (in.size() < 4) return f;
    length = (size_t{static_cast<unsigned char>(in[2])} << 8) | static_cast<unsigned char>(in[3]);
    at = 4;
    if (length < 126) f.kind = FrameHead::beast;
  } else if (length == 127) {
    if (in.size() < 10) return f;
    uint64_t l = 0;
    for (int i = 2; i < 10; ++i) l = (l << 8) | static_cast<unsigned char>(in[i]);
    at = 10;
    if (l < 65536 || l > kDirectReadMax) f.kind = FrameHead::beast;
    length = static_cast<size_t>(std::min<uint64_t>(l, kDirectReadMax));
  }
  if (f.kind == FrameHead::beast || (control && length > 125) || length > kDirectReadMax ||
      (limit && length > limit)) {
    f.kind = FrameHead::beast;
    return f;
  }
  if (masked) {
    if (in.size() < at + 4) return f;
    std::memcpy(f.key, in.data() + at, 4);
    at += 4;
  }
  f.kind = control ? FrameHead::pong : FrameHead::message;
  f.text = op == 0x1;
  f.size = at;
  f.length = length;
  return f;
}

}  // namespace

struct WebSocket::Impl {
  using Ws = websocket::stream<Transport>;

  explicit Impl(beast::tcp_stream s)
      : ws(std::make_unique<Ws>(Transport(std::move(s)))), plain(ws.get()) {
    ws->auto_fragment(false);
  }
  Impl(asio::any_io_executor ex, std::unique_ptr<asio::ssl::context> c)
      : ctx(std::move(c)), ws(std::make_unique<Ws>(ex, *ctx)), tls(ws.get()) {
    ws->auto_fragment(false);
  }

  // The websocket, whichever stream it runs on.
  template <class F>
  decltype(auto) with(F&& f) {
    return f(*ws);
  }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(*ws); }
  void opened() {
    open = true;
    if (!plain) return;
    if (client) plain->next_layer().handshake_done();
    plain->next_layer().read_bare();
  }

  std::unique_ptr<asio::ssl::context> ctx;  // outlives the stream over it
  std::unique_ptr<Ws> ws;
  // The websocket again, as the kind of stream it runs on: plain or wss.
  Ws* plain = nullptr;
  Ws* tls = nullptr;
  bool open = false;
  // A read waits at most so long for anything (Beast's timer keeps it).
  bool idle_limit = false;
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

  static awaitable<bool> read_direct(std::shared_ptr<Impl> impl, Message& into);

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
    auto& tls = impl->tls->next_layer().tls();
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
  if (impl->plain) impl->plain->next_layer().record_handshake();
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
  if (!impl_) return;
  impl_->idle_limit = idle.count() > 0;
  impl_->with([&](auto& ws) { ws.set_option(timeouts(handshake, idle)); });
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

// One plain message (or several pongs and then one) read without Beast: one
// socket read a message when it comes whole, and none of Beast's layers.
// False when Beast must read it: the bytes read so far wait for Beast in the
// gate, and Beast reads every message after it.
awaitable<bool> WebSocket::Impl::read_direct(std::shared_ptr<Impl> impl, Message& into) {
  auto& gate = impl->plain->next_layer();
  std::string& in = gate.inbox();
  size_t& held = gate.held();
  auto take = [&](size_t n) {
    if (n < held) std::memmove(in.data(), in.data() + n, held - n);
    held -= n;
  };
  const bool masked = !impl->client;
  const size_t limit = static_cast<size_t>(
      std::min<uint64_t>(impl->plain->read_message_max(), std::numeric_limits<size_t>::max()));
  gate.begin_direct();
  struct End {
    Transport& gate;
    ~End() { gate.end_direct(); }
  } end{gate};
  // A payload longer than what came with its head is read into the message
  // itself; `head` keeps the head meanwhile.
  std::string head;
  auto to_beast = [&] {
    in.resize(held);
    if (!head.empty()) {
      // What was taken goes back as it came (the payload still masked).
      in.insert(0, into.data);
      in.insert(0, head);
      into.data.clear();
    }
    held = in.size();
    gate.to_beast();
    return false;
  };
  for (;;) {
    FrameHead f = frame_head({in.data(), held}, masked, limit);
    if (f.kind == FrameHead::beast) co_return to_beast();
    if (f.kind != FrameHead::more && held >= f.size + f.length) {
      std::string_view payload(in.data() + f.size, f.length);
      if (f.kind == FrameHead::pong) {
        take(f.size + f.length);
        if (impl->control && impl->plain->is_open()) impl->control(Control::pong);
        continue;
      }
      into.data.assign(payload);
      if (f.masked) mask(into.data, f.key);
      if (f.text && !beast::websocket::detail::check_utf8(into.data.data(), into.data.size())) {
        into.data.clear();
        co_return to_beast();
      }
      take(f.size + f.length);
      into.text = f.text;
      co_return true;
    }
    // Beast's close waits to read: it drains what comes from here.
    if (gate.beast_waiting()) co_return to_beast();
    if (f.kind == FrameHead::message && f.length > 4096) {
      // A long message: its payload goes straight into the message.
      head.assign(in, 0, f.size);
      into.data.assign(in.data() + f.size, held - f.size);
      held = 0;
      size_t got = into.data.size();
      into.data.resize(f.length);
      while (got < f.length) {
        auto [ec, n] = co_await gate.next_layer().socket().async_read_some(
            asio::buffer(into.data.data() + got, f.length - got), use_tuple);
        got += n;
        if (ec || gate.beast_waiting()) {
          into.data.resize(got);
          gate.ended(ec);
          co_return to_beast();
        }
      }
      if (f.masked) mask(into.data, f.key);
      if (f.text && !beast::websocket::detail::check_utf8(into.data.data(), into.data.size())) {
        if (f.masked) mask(into.data, f.key);
        co_return to_beast();
      }
      into.text = f.text;
      co_return true;
    }
    constexpr size_t kRoom = 4096;
    if (in.size() < held + kRoom) in.resize(held + kRoom);
    auto [ec, n] = co_await gate.next_layer().socket().async_read_some(
        asio::buffer(in.data() + held, kRoom), use_tuple);
    held += n;
    // Beast is given the end or the fault as it came.
    if (ec) {
      gate.ended(ec);
      co_return to_beast();
    }
  }
}

awaitable<Outcome> WebSocket::read(Message& into) {
  if (!impl_) co_return Outcome::closed;
  auto impl = impl_;
  // Straight into the message: a terminal's output is not copied again.
  into.data.clear();
  // (gcc 12 may run a co_await in a condition whose earlier terms are false.)
  const bool direct = impl->plain && impl->plain->next_layer().direct() && !impl->idle_limit &&
                      impl->plain->is_open();
  if (direct) {
    const bool took = co_await Impl::read_direct(impl, into);
    if (took) co_return Outcome::done;
  }
  // Without a coroutine of its own: a read per message.
  auto buffer = asio::dynamic_buffer(into.data);
  auto [ec, n] = co_await impl->ws->async_read(buffer, use_tuple);
  into.text = impl->ws->got_text();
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
