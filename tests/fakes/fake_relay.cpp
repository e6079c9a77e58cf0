#include "tests/fakes/fake_relay.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/relay/yamux.h"

namespace qvtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using tcp = asio::ip::tcp;
using namespace qv::relay;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::unique_ptr<asio::ssl::context> serverContext(const TlsIdentity& id) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->use_certificate_chain(asio::buffer(id.cert_pem));
  ctx->use_private_key(asio::buffer(id.key_pem), asio::ssl::context::pem);
  return ctx;
}

// A link's stream under its websocket, plain or TLS behind one type, so that
// Beast's websocket and HTTP operations are compiled once for both kinds of
// link; they reach the stream below through type-erased handlers, so that
// its own operations are compiled once too.
class LinkStream {
 public:
  using executor_type = asio::any_io_executor;
  using Tls = beast::ssl_stream<beast::tcp_stream>;
  using IoHandler = asio::any_completion_handler<void(beast::error_code, size_t)>;
  using DoneHandler = asio::any_completion_handler<void(beast::error_code)>;

  explicit LinkStream(beast::tcp_stream s) : plain_(std::move(s)) {}
  explicit LinkStream(std::unique_ptr<Tls> s) : tls_(std::move(s)) {}

  executor_type get_executor() { return lowest().get_executor(); }
  Tls* tls() { return tls_.get(); }
  void close() {
    beast::error_code ignored;
    lowest().socket().close(ignored);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers& b) {
          readSome({asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b)},
                   IoHandler(std::move(handler)));
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers& b) {
          writeSome({asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b)},
                    IoHandler(std::move(handler)));
        },
        token, buffers);
  }

  // The websocket's close: TLS's own close first on a TLS link, as Beast
  // tears down each stream.
  template <class Handler>
  friend void async_teardown(beast::role_type role, LinkStream& s, Handler&& handler) {
    s.teardown(role, DoneHandler(std::forward<Handler>(handler)));
  }
  friend void beast_close_socket(LinkStream& s) { s.close(); }

 private:
  beast::tcp_stream& lowest() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }
  // Beast's operations post to their handler's executor, which an erased
  // handler's cannot take (Asio 1.81): the stream's own stands in, the one
  // loop every handler of the fake runs on.
  template <class Handler>
  auto onStream(Handler h) {
    return asio::bind_executor(get_executor(), std::move(h));
  }
  void readSome(std::vector<asio::mutable_buffer> b, IoHandler h) {
    if (tls_)
      tls_->async_read_some(std::move(b), onStream(std::move(h)));
    else
      plain_->async_read_some(std::move(b), onStream(std::move(h)));
  }
  void writeSome(std::vector<asio::const_buffer> b, IoHandler h) {
    if (tls_)
      tls_->async_write_some(std::move(b), onStream(std::move(h)));
    else
      plain_->async_write_some(std::move(b), onStream(std::move(h)));
  }
  void teardown(beast::role_type role, DoneHandler h) {
    using beast::websocket::async_teardown;
    auto done = onStream(std::move(h));
    if (tls_)
      async_teardown(role, *tls_, std::move(done));
    else
      async_teardown(role, *plain_, std::move(done));
  }

  std::optional<beast::tcp_stream> plain_;
  std::unique_ptr<Tls> tls_;
};

using LinkSocket = websocket::stream<LinkStream>;

}  // namespace

// The coroutines and links hold the fake by plain pointer. The fake outlives
// them: its end stops the loop and joins the thread, and the loop, one of its
// members, takes every coroutine still suspended in it when it goes. A shared
// pointer in them would be a cycle through the loop that nothing frees.
struct FakeRelay::Impl {
  Options o;
  asio::io_context io{1};
  tcp::acceptor linkAcceptor{io}, publicAcceptor{io};
  std::unique_ptr<asio::ssl::context> linkCtx, publicCtx;
  std::thread thread;

  // All below on the fake's thread, or under mu for the test's readers.
  mutable std::mutex mu;
  int refusal = 0;
  bool omit = false;
  std::string answered;  // an address answered in place of the public one
  int open = 0, taken = 0;
  uint16_t closeCode = 0;
  std::string closeReason;
  bool stalled = false;
  std::list<std::weak_ptr<yamux::Session>> sessions;
  std::shared_ptr<yamux::Session> current;
  // Ends each link at once, without a go-away.
  std::list<std::function<void()>> aborts;

  class Link : public yamux::Transport {
   public:
    Link(std::shared_ptr<LinkSocket> ws, Impl* f) : ws_(std::move(ws)), f_(f) {}
    awaitable<base::Result<size_t>> read_some(char* data, size_t size) override {
      for (;;) {
        bool stall;
        {
          std::lock_guard lock(f_->mu);
          stall = f_->stalled;
        }
        if (stall) {
          // A link that no longer reads: nothing comes back.
          asio::steady_timer t(ws_->get_executor(), std::chrono::hours(24));
          co_await t.async_wait(use_tuple);
          co_return base::fail("stalled");
        }
        auto [ec, n] = co_await ws_->async_read_some(asio::buffer(data, size), use_tuple);
        {
          std::lock_guard lock(f_->mu);
          if (f_->stalled) continue;  // what came meanwhile is not taken either
        }
        if (ec) {
          std::lock_guard lock(f_->mu);
          f_->closeCode = static_cast<uint16_t>(ws_->reason().code);
          f_->closeReason = std::string(ws_->reason().reason.c_str());
          co_return base::fail(ec.message());
        }
        if (n > 0) co_return n;
      }
    }
    awaitable<base::Status> write(std::string_view bytes, std::chrono::milliseconds) override {
      ws_->binary(true);
      auto [ec, n] = co_await ws_->async_write(asio::buffer(bytes.data(), bytes.size()), use_tuple);
      if (ec) co_return base::fail(ec.message());
      co_return base::Status{};
    }
    void close() override { ws_->next_layer().close(); }

   private:
    std::shared_ptr<LinkSocket> ws_;
    Impl* f_;
  };

  awaitable<void> serveLink(std::shared_ptr<LinkSocket> ws) {
    Impl* self = this;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [rec, rn] = co_await http::async_read(ws->next_layer(), buf, req, use_tuple);
    if (rec) co_return;
    int status;
    bool omitURL;
    std::string url;
    {
      std::lock_guard lock(mu);
      status = refusal;
      omitURL = omit;
      url = answered.empty() ? publicURL() : answered;
    }
    std::string auth(req[http::field::authorization]);
    if (status == 0 && (req.target() != "/_relay/connect" || !websocket::is_upgrade(req)))
      status = 404;
    if (status == 0 && auth != "Bearer " + o.token) status = 401;
    if (status != 0) {
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.body() = "refused\n";
      res.prepare_payload();
      res.keep_alive(false);
      co_await http::async_write(ws->next_layer(), res, use_tuple);
      co_return;
    }
    ws->set_option(websocket::stream_base::decorator([url, omitURL](websocket::response_type& r) {
      if (!omitURL) r.set("X-Relay-URL", url);
    }));
    ws->read_message_max(0);
    ws->auto_fragment(false);
    auto [aec] = co_await ws->async_accept(req, use_tuple);
    if (aec) co_return;
    auto session = std::make_shared<yamux::Session>(
        io.get_executor(), std::make_unique<Link>(ws, self), yamux::Role::client);
    {
      std::lock_guard lock(mu);
      ++open;
      ++taken;
      current = session;
      sessions.push_back(session);
      aborts.push_back([w = std::weak_ptr(ws)] {
        if (auto s = w.lock()) s->next_layer().close();
      });
    }
    session->start();
    // The link lives as long as its session reads: wait for its end.
    for (;;) {
      auto s = co_await session->accept();
      if (!s) break;
    }
    std::lock_guard lock(mu);
    --open;
    if (current == session) current.reset();
  }

  awaitable<void> acceptLinks() {
    Impl* self = this;
    for (;;) {
      auto [ec, sock] = co_await linkAcceptor.async_accept(use_tuple);
      if (ec) co_return;
      if (linkCtx) {
        auto ws = std::make_shared<LinkSocket>(
            std::make_unique<LinkStream::Tls>(beast::tcp_stream(std::move(sock)), *linkCtx));
        asio::co_spawn(
            io,
            [self, ws]() -> awaitable<void> {
              auto [hec] = co_await ws->next_layer().tls()->async_handshake(
                  asio::ssl::stream_base::server, use_tuple);
              if (!hec) co_await self->serveLink(ws);
            },
            asio::detached);
      } else {
        auto ws = std::make_shared<LinkSocket>(beast::tcp_stream(std::move(sock)));
        asio::co_spawn(io, serveLink(ws), asio::detached);
      }
    }
  }

  template <class Conn>
  awaitable<void> pipe(std::shared_ptr<Conn> conn) {
    using namespace asio::experimental::awaitable_operators;
    std::shared_ptr<yamux::Session> session;
    {
      std::lock_guard lock(mu);
      session = current;
    }
    if (!session) co_return;
    auto opened = co_await session->open();
    if (!opened) co_return;
    std::shared_ptr<yamux::Stream> stream(std::move(*opened));
    auto up = [conn, stream]() -> awaitable<void> {
      std::vector<char> buf(64 * 1024);
      for (;;) {
        auto [e, n] = co_await conn->async_read_some(asio::buffer(buf), use_tuple);
        if (e) break;
        if (!co_await stream->write(std::string_view(buf.data(), n))) break;
      }
      stream->close();
    };
    auto down = [conn, stream]() -> awaitable<void> {
      std::vector<char> buf(64 * 1024);
      for (;;) {
        auto n = co_await stream->read(buf.data(), buf.size());
        if (!n || *n == 0) break;
        auto [e, w] = co_await asio::async_write(*conn, asio::buffer(buf.data(), *n), use_tuple);
        if (e) break;
      }
      beast::error_code ignored;
      beast::get_lowest_layer(*conn).close(ignored);
    };
    co_await (up() && down());
    stream->close();
  }

  awaitable<void> acceptPublic() {
    Impl* self = this;
    for (;;) {
      auto [ec, sock] = co_await publicAcceptor.async_accept(use_tuple);
      if (ec) co_return;
      sock.set_option(tcp::no_delay(true), ec);
      if (publicCtx) {
        auto conn = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(sock), *publicCtx);
        asio::co_spawn(
            io,
            [self, conn]() -> awaitable<void> {
              auto [hec] =
                  co_await conn->async_handshake(asio::ssl::stream_base::server, use_tuple);
              if (!hec) co_await self->pipe(conn);
            },
            asio::detached);
      } else {
        asio::co_spawn(io, pipe(std::make_shared<tcp::socket>(std::move(sock))), asio::detached);
      }
    }
  }

  std::string publicURL() const {
    return std::string(publicCtx ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(publicAcceptor.local_endpoint().port());
  }

  void closeSessions() {
    for (auto& w : sessions)
      if (auto s = w.lock()) s->close();
  }
};

FakeRelay::FakeRelay(Options o) : impl_(std::make_shared<Impl>()) {
  auto& f = *impl_;
  f.o = std::move(o);
  if (f.o.linkTls) f.linkCtx = serverContext(*f.o.linkTls);
  if (f.o.publicTls) f.publicCtx = serverContext(*f.o.publicTls);
  tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  for (auto* a : {&f.linkAcceptor, &f.publicAcceptor}) {
    a->open(any.protocol());
    a->set_option(tcp::acceptor::reuse_address(true));
    a->bind(any);
    a->listen();
  }
  asio::co_spawn(f.io, f.acceptLinks(), asio::detached);
  asio::co_spawn(f.io, f.acceptPublic(), asio::detached);
  f.thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeRelay::~FakeRelay() {
  auto impl = impl_;
  asio::post(impl->io, [impl] {
    beast::error_code ignored;
    impl->linkAcceptor.close(ignored);
    impl->publicAcceptor.close(ignored);
    impl->closeSessions();
    impl->io.stop();
  });
  impl->thread.join();
}

std::string FakeRelay::server() const {
  return std::string(impl_->linkCtx ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->linkAcceptor.local_endpoint().port());
}

int FakeRelay::publicPort() const {
  return impl_->publicAcceptor.local_endpoint().port();
}

std::string FakeRelay::publicURL() const {
  return impl_->publicURL();
}

void FakeRelay::refuse(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->refusal = status;
}

void FakeRelay::omitURL(bool omit) {
  std::lock_guard lock(impl_->mu);
  impl_->omit = omit;
}

void FakeRelay::dropLinks() {
  auto impl = impl_;
  asio::post(impl->io, [impl] {
    std::list<std::function<void()>> aborts;
    {
      std::lock_guard lock(impl->mu);
      aborts.swap(impl->aborts);
    }
    for (auto& a : aborts) a();
  });
}

void FakeRelay::answerURL(const std::string& url) {
  std::lock_guard lock(impl_->mu);
  impl_->answered = url;
}

void FakeRelay::stallLinks() {
  std::lock_guard lock(impl_->mu);
  impl_->stalled = true;
}

int FakeRelay::links() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

int FakeRelay::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->taken;
}

uint16_t FakeRelay::lastCloseCode() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closeCode;
}

std::string FakeRelay::lastCloseReason() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closeReason;
}

}  // namespace qvtest
