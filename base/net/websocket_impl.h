// What websocket.cpp and websocket_dial.cpp share: the stream under Beast's
// websocket and a socket's state. Only those two files include it.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/container/small_vector.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/net/close_watch.h"
#include "base/net/websocket.h"
#include "base/random.h"

namespace base::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace detail {

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

inline websocket::stream_base::timeout timeouts(std::chrono::milliseconds handshake,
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

// A wss socket's TLS stream over its TCP stream, behind calls that are not
// templates: TLS is compiled (and OpenSSL linked) only where a program dials
// (websocket_dial.cpp), not into a server that accepts plain sockets alone.
class TlsLink {
 public:
  virtual ~TlsLink() = default;
  virtual beast::tcp_stream& lowest() = 0;
  virtual const beast::tcp_stream& lowest() const = 0;
  virtual void read(ReadBuffers b, Bound<IoHandler> h) = 0;
  virtual void write(WriteBuffers b, Bound<IoHandler> h) = 0;
  virtual void teardown(beast::role_type role, Bound<DoneHandler> h) = 0;
};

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
// `inbox`, and Beast's reads take that first. What Beast reads passes the
// close watch (close_watch.h), and Beast's answer to a peer's close goes out
// with the watch's code.
class Transport {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  // A plain websocket's.
  explicit Transport(beast::tcp_stream s) : g_(std::make_shared<Gate>(std::move(s))) {}
  // A wss socket's.
  explicit Transport(std::unique_ptr<TlsLink> tls) : tls_(std::move(tls)) {}

  executor_type get_executor() { return next_layer().get_executor(); }
  // The TCP stream at the bottom, where Beast's get_lowest_layer ends.
  beast::tcp_stream& next_layer() { return tls_ ? tls_->lowest() : g_->next; }
  const beast::tcp_stream& next_layer() const { return tls_ ? tls_->lowest() : g_->next; }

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
    // The frames that came with the answer are Beast's: the watch walks them
    // first, or, when they were not all kept, walks nothing.
    if (end == std::string::npos || g_->seen.size() > kSeenMax)
      g_->watching = false;
    else
      g_->watch.feed(reinterpret_cast<const unsigned char*>(g_->seen.data()) + end + 4,
                     g_->seen.size() - end - 4);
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
    CloseWatch watch;         // over what Beast reads once the socket is open
    bool watching = true;
    std::string answer;  // the close frame sent for Beast's own

    void walk(const asio::const_buffer& b) {
      if (bare_reads && watching) watch.feed(static_cast<const unsigned char*>(b.data()), b.size());
    }
  };
  static constexpr size_t kSeenMax = 64 * 1024;

  void read(ReadBuffers b, Bound<IoHandler> h) {
    if (tls_) return tls_->read(std::move(b), std::move(h));
    gatedRead(g_, std::move(b), std::move(h));
  }
  void write(WriteBuffers b, Bound<IoHandler> h) {
    if (tls_) return tls_->write(std::move(b), std::move(h));
    gatedWrite(g_, std::move(b), std::move(h));
  }
  void teardown(beast::role_type role, Bound<DoneHandler> h) {
    using websocket::async_teardown;
    if (tls_) return tls_->teardown(role, std::move(h));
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
      g->walk(asio::buffer(g->inbox.data(), n));
      g->inbox.erase(0, n);
      g->held -= n;
      beast::error_code ec;
      if (g->held == 0 && n == 0) std::swap(ec, g->ended);
      auto ex = h.get_executor();
      asio::post(ex, beast::bind_front_handler(std::move(h), ec, n));
      return;
    }
    auto ex = h.get_executor();
    if (g->bare_reads) {
      return g->next.socket().async_read_some(
          b, asio::bind_executor(
                 ex, IoHandler([g, b, h = std::move(h)](beast::error_code ec, size_t n) mutable {
                   size_t left = n;
                   for (auto it = b.begin(); it != b.end() && left > 0; ++it) {
                     const size_t part = std::min(left, it->size());
                     g->walk(asio::buffer(it->data(), part));
                     left -= part;
                   }
                   std::move(h)(ec, n);
                 })));
    }
    if (!g->record) return g->next.async_read_some(b, std::move(h));
    // Through an erased handler too, so that the TCP stream's read is
    // compiled once.
    g->next.async_read_some(
        b, asio::bind_executor(
               ex, IoHandler([g, b, h = std::move(h)](beast::error_code ec, size_t n) mutable {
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

  // Whether Beast's write is its answer to a close the watch read: the close
  // frame to send in its place, with the watch's code, is then `answer`.
  static bool answers_close(Gate& g, const WriteBuffers& b) {
    const size_t total = asio::buffer_size(b);
    if (total < 2 || total > 2 + 4 + 125) return false;
    unsigned char frame[2 + 4 + 125];
    asio::buffer_copy(asio::buffer(frame, total), b);
    const bool masked = (frame[1] & 0x80) != 0;
    if (frame[0] != 0x88 || (frame[1] & 0x7f) + (masked ? 6u : 2u) != total) return false;
    const auto code = g.watch.take();
    if (!code) return false;
    const unsigned char none[4] = {};
    const unsigned char* key = masked ? frame + 2 : none;
    g.answer.assign({'\x88', static_cast<char>((masked ? 0x80 : 0) | 2)});
    if (masked) g.answer.append(reinterpret_cast<const char*>(key), 4);
    g.answer += static_cast<char>((*code >> 8) ^ key[0]);
    g.answer += static_cast<char>((*code & 0xff) ^ key[1]);
    return true;
  }

  static void gatedWrite(const std::shared_ptr<Gate>& g, WriteBuffers b, Bound<IoHandler> h) {
    ++g->beast_writes;
    auto ex = h.get_executor();
    const bool answer = answers_close(*g, b);
    const size_t total = asio::buffer_size(b);
    auto done = asio::bind_executor(
        ex, [g, h = std::move(h), answer, total](beast::error_code ec, size_t n) mutable {
          --g->beast_writes;
          // Beast's frame counts as written when ours was.
          std::move(h)(ec, answer && !ec ? total : n);
        });
    auto write = [g, b = std::move(b), answer](auto d) {
      if (answer) return asio::async_write(g->next, asio::buffer(g->answer), std::move(d));
      g->next.async_write_some(b, std::move(d));
    };
    if (!g->flushing) return write(std::move(done));
    g->flushed.async_wait([write = std::move(write), d = std::move(done)](
                              beast::error_code) mutable { write(std::move(d)); });
  }

  // A plain websocket's, shared with the handlers of Beast's reads and
  // writes; a wss socket's TLS stream.
  std::shared_ptr<Gate> g_;
  std::unique_ptr<TlsLink> tls_;
};

}  // namespace detail

struct WebSocket::Impl {
  using Transport = detail::Transport;
  using TlsLink = detail::TlsLink;
  using Ws = websocket::stream<Transport>;

  explicit Impl(beast::tcp_stream s)
      : ws(std::make_unique<Ws>(Transport(std::move(s)))), plain(ws.get()) {
    ws->auto_fragment(false);
  }
  explicit Impl(std::unique_ptr<TlsLink> link)
      : ws(std::make_unique<Ws>(Transport(std::move(link)))) {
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

  std::unique_ptr<Ws> ws;
  // The websocket again when it runs on a plain socket (null for wss).
  Ws* plain = nullptr;
  bool open = false;
  // A read waits at most so long for anything (Beast's timer keeps it).
  bool idle_limit = false;
  // The opening handshake's answer, when dialled.
  websocket::response_type response;
  std::string error;
  // Dialled: nothing listened where it was (the connection was refused).
  bool refused = false;
  std::function<void(Control)> control;
  // Dialled: our frames are masked (RFC 6455 section 5.3), each with a key
  // from the system's cryptographic source, drawn 64 keys at a time.
  bool client = false;
  std::string keys;
  size_t keys_left = 0;
  std::string masked;  // a masked payload on its way

  static asio::awaitable<bool> read_direct(std::shared_ptr<Impl> impl, Message& into);
  // Whether a frame of our own may go on the socket now, before Beast's.
  bool writes_free();
  static asio::awaitable<void> send_pong(std::shared_ptr<Impl> impl, std::string payload);

  const unsigned char* next_key() {
    if (keys_left == 0) {
      keys = base::random_bytes(256);
      keys_left = keys.size();
    }
    keys_left -= 4;
    return reinterpret_cast<const unsigned char*>(keys.data()) + keys_left;
  }
};

}  // namespace base::net
