// Dialling: the client side of a websocket, ws or wss. Apart from the rest of
// the websocket so that a program that only accepts sockets (our terminal
// server) carries no TLS: this file alone reaches OpenSSL.
#include "base/net/websocket.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/ssl.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/net/websocket_impl.h"
#include "base/spawn.h"

namespace base::net {

namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using detail::timeouts;
using detail::use_tuple;

namespace {

// TLS over the TCP stream, for Transport.
class TlsStream final : public detail::TlsLink {
 public:
  using Tls = beast::ssl_stream<beast::tcp_stream>;
  TlsStream(asio::any_io_executor ex, std::unique_ptr<asio::ssl::context> ctx)
      : ctx_(std::move(ctx)), tls_(ex, *ctx_) {}
  Tls& tls() { return tls_; }

  beast::tcp_stream& lowest() override { return beast::get_lowest_layer(tls_); }
  const beast::tcp_stream& lowest() const override { return beast::get_lowest_layer(tls_); }
  void read(detail::ReadBuffers b, detail::Bound<detail::IoHandler> h) override {
    tls_.async_read_some(std::move(b), std::move(h));
  }
  void write(detail::WriteBuffers b, detail::Bound<detail::IoHandler> h) override {
    tls_.async_write_some(std::move(b), std::move(h));
  }
  void teardown(beast::role_type role, detail::Bound<detail::DoneHandler> h) override {
    using websocket::async_teardown;
    async_teardown(role, tls_, std::move(h));
  }

 private:
  std::unique_ptr<asio::ssl::context> ctx_;  // outlives the stream over it
  Tls tls_;
};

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

awaitable<WebSocket> WebSocket::Dial(asio::any_io_executor ex, DialOptions how) {
  WebSocket out;
  std::shared_ptr<Impl> impl;
  TlsStream* tls = nullptr;  // the socket's, for wss
  if (how.tls) {
    std::string err;
    auto ctx = checkingContext(how.ca_file, err);
    if (!ctx) {
      out.impl_ = std::make_shared<Impl>(beast::tcp_stream(ex));
      out.impl_->error = err;
      co_return out;
    }
    auto link = std::make_unique<TlsStream>(ex, std::move(ctx));
    tls = link.get();
    impl = std::make_shared<Impl>(std::move(link));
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
    impl->refused = cec == asio::error::connection_refused;
    co_return out;
  }
  if (how.no_delay) stream.socket().set_option(tcp::no_delay(true), ec);
  if (tls) {
    auto& session = tls->tls();
    if (!isAddress(how.host)) SSL_set_tlsext_host_name(session.native_handle(), how.host.c_str());
    session.set_verify_callback(asio::ssl::host_name_verification(how.host));
    auto [tec] = co_await session.async_handshake(asio::ssl::stream_base::client, use_tuple);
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

}  // namespace base::net
