#include "base/net/websocket.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "base/net/socket_impl.h"
#include "base/net/websocket_impl.h"

namespace base::net {

namespace http = beast::http;
using asio::awaitable;
using detail::timeouts;
using detail::Transport;
using detail::use_tuple;

namespace {

Outcome outcome(const beast::error_code& ec) {
  if (!ec) return Outcome::done;
  if (ec == websocket::error::closed || ec == asio::error::operation_aborted ||
      ec == beast::errc::not_connected || ec == asio::error::bad_descriptor)
    return Outcome::closed;
  return Outcome::failed;
}

// A message up to this size goes out as one frame header and its payload in
// one call when the socket takes it (see WebSocket::write): keystrokes and
// screen updates. Longer ones (a flood of output) go through Beast as they
// did, in the pieces it has always sent.
constexpr size_t kDirectMax = 16 * 1024;

// RFC 6455 section 5.2: FIN and the opcode, the length (up to kDirectMax),
// and the mask key.
size_t frame_header(unsigned char* out, size_t length, unsigned opcode, const unsigned char* key) {
  static_assert(kDirectMax <= 0xffff, "the 16-bit length form holds every direct message");
  size_t n = 0;
  out[n++] = static_cast<unsigned char>(0x80 | opcode);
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
// message, a pong or a ping, of a form Beast takes and treats the same way
// (RFC 6455 section 5.2). Anything else (a close, a fragment, reserved bits
// or opcodes, a length not in its shortest form, a mask where none belongs,
// a message over the limit) is Beast's to read and answer.
constexpr size_t kDirectReadMax = 1 << 20;

struct FrameHead {
  enum Kind { more, message, pong, ping, beast } kind = more;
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
  const bool control = op == 0xA || op == 0x9;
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
  f.kind = op == 0xA ? FrameHead::pong : op == 0x9 ? FrameHead::ping : FrameHead::message;
  f.text = op == 0x1;
  f.size = at;
  f.length = length;
  return f;
}

}  // namespace

asio::any_io_executor ExecutorOf(const TcpSocket& socket) {
  return socket.impl().stream.get_executor();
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

bool WebSocket::open() const {
  return impl_ && impl_->open;
}

bool WebSocket::direct_reads() const {
  return impl_ && impl_->plain && impl_->open && impl_->plain->next_layer().direct();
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

bool WebSocket::refused() const {
  return impl_ && impl_->refused;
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

namespace {

// A frame's header and payload in one send that does not wait: the bytes
// the socket took (none when it is full), or the error that ended it.
ssize_t send_now(int fd, const unsigned char* header, size_t header_size,
                 std::string_view payload) {
  iovec iov[2] = {{const_cast<unsigned char*>(header), header_size},
                  {const_cast<char*>(payload.data()), payload.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = payload.empty() ? 1 : 2;
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n;
}

// What a frame sent by send_now left, before any frame of Beast's.
awaitable<beast::error_code> send_rest(Transport& gate, const unsigned char* header,
                                       size_t header_size, std::string_view payload, size_t sent) {
  gate.begin_flush();
  const size_t from_header = std::min(sent, header_size);
  const size_t from_payload = sent - from_header;
  std::array<asio::const_buffer, 2> rest = {
      asio::buffer(header + from_header, header_size - from_header),
      asio::buffer(payload.data() + from_payload, payload.size() - from_payload)};
  auto [e, n] = co_await asio::async_write(gate.next_layer(), rest, use_tuple);
  gate.end_flush();
  co_return e;
}

}  // namespace

bool WebSocket::Impl::writes_free() {
  return plain && open && plain->is_open() && plain->next_layer().idle() &&
         lowest().socket().is_open();
}

// The pong to a ping read without Beast, sent while no other write is under
// way (writes_free): what the socket does not take at once goes before any
// later write, as a message's rest does. A fault shows on the socket's next
// operation.
awaitable<void> WebSocket::Impl::send_pong(std::shared_ptr<Impl> impl, std::string payload) {
  unsigned char header[8];
  const unsigned char* key = impl->client ? impl->next_key() : nullptr;
  const size_t header_size = frame_header(header, payload.size(), 0xA, key);
  if (key) mask(payload, key);
  const ssize_t n = send_now(impl->lowest().socket().native_handle(), header, header_size, payload);
  if (n < 0 || static_cast<size_t>(n) == header_size + payload.size()) co_return;
  co_await send_rest(impl->plain->next_layer(), header, header_size, payload,
                     static_cast<size_t>(n));
}

// One plain message (after any pongs and pings) read without Beast: one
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
      if (f.kind == FrameHead::ping) {
        // Answered here when nothing else is being written, as Beast would:
        // a peer that pings keeps its messages read without Beast.
        if (!impl->writes_free()) co_return to_beast();
        std::string body(payload);
        if (f.masked) mask(body, f.key);
        take(f.size + f.length);
        if (impl->control) impl->control(Control::ping);
        co_await Impl::send_pong(impl, std::move(body));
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
    header_size = frame_header(header, data.size(), text ? 0x1 : 0x2, key);
    if (key) {
      impl->masked.assign(data);
      mask(impl->masked, key);
      payload = impl->masked;
    }
    const ssize_t n =
        send_now(impl->lowest().socket().native_handle(), header, header_size, payload);
    if (n < 0) {
      beast::error_code ec(errno, beast::system_category());
      impl->error = ec.message();
      co_return outcome(ec);
    }
    sent = static_cast<size_t>(n);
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
    ec = co_await send_rest(impl->plain->next_layer(), header, header_size, payload, sent);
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
