#include "qv/relay/relay.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <optional>

#include "base/net/websocket.h"
#include "base/spawn.h"
#include "qv/account/transport.h"
#include "qv/relay/yamux.h"

namespace qv::relay {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  auto a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// The parts of a connect address that a dial needs.
struct Target {
  bool tls = false;
  std::string host;
  int port = 0;
  std::string path;
};

Target target(const std::string& url) {
  Target t;
  t.tls = url.starts_with("wss://");
  std::string rest = url.substr(url.find("://") + 3);
  std::string authority = rest.substr(0, rest.find('/'));
  t.path = rest.substr(authority.size());
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) port = authority.substr(close + 2);
  } else {
    auto colon = authority.find(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  t.port = port.empty() ? (t.tls ? 443 : 80) : std::atoi(port.c_str());
  return t;
}

struct Dialled {
  base::net::WebSocket ws;
  std::string url;
};

// The websocket to the relay and the public address it answered with.
awaitable<base::Result<Dialled>> dial(const std::string& server, const std::string& token,
                                      std::chrono::milliseconds handshake) {
  auto connect = ConnectURL(server);
  if (!connect) co_return base::fail(connect.error());
  Target t = target(*connect);
  base::net::WebSocket::DialOptions how;
  how.host = t.host;
  how.port = t.port;
  how.target = t.path;
  how.tls = t.tls;
  if (const char* ca = std::getenv(account::kCAFileSetting)) how.ca_file = ca;
  how.headers = {{"Authorization", "Bearer " + trim(token)}};
  how.timeout = handshake;
  how.read_limit = 0;
  how.fragment = false;
  how.no_delay = true;
  auto ex = co_await asio::this_coro::executor;
  auto ws = co_await base::net::WebSocket::Dial(ex, std::move(how));
  if (!ws.open()) {
    if (ws.status() == 401)
      co_return base::fail("the relay at " + server + " does not know this token");
    std::string why = ws.error();
    if (ws.status() > 0) why = "the relay answered " + std::to_string(ws.status());
    co_return base::fail("could not reach the relay at " + server + ": " + why);
  }
  std::string url = ws.header("X-Relay-URL");
  if (url.empty()) {
    ws.abort();
    co_return base::fail(server + " answered, but not as a quorvel relay");
  }
  // The address goes into the join link and the share's trusted origins.
  std::string lower = url;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool https = lower.starts_with("https://") && lower.size() > 8;
  std::string rest =
      lower.substr(lower.find("://") == std::string::npos ? 0 : lower.find("://") + 3);
  std::string host = rest.substr(0, rest.find_first_of(":/"));
  bool loopback = lower.starts_with("http://") && (host == "127.0.0.1" || host == "localhost");
  if ((!https && !loopback) || url.find_first_of(" \t\r\n\"'<>") != std::string::npos) {
    ws.abort();
    co_return base::fail(
        server + " answered with a public address that is not https: " + relay::quoted(url));
  }
  co_return Dialled{std::move(ws), url};
}

template <class T>
T runOn(asio::io_context& io, awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (!e) result.emplace(std::move(value));
    io.stop();
  });
  io.run();
  if (!result) return base::fail("the relay client stopped");
  return std::move(*result);
}

// One stream piped to a fresh connection to the local address.
awaitable<void> pipe(std::shared_ptr<yamux::Stream> stream, std::string to,
                     std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto colon = to.rfind(':');
  std::string host = to.substr(0, colon);
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec || colon == std::string::npos) {
    stream->close();
    co_return;
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(std::atoi(to.c_str() + colon + 1)));
  auto socket = std::make_shared<tcp::socket>(ex);
  socket->open(ep.protocol(), ec);
  if (ec) {
    stream->close();
    co_return;
  }
  base::set_cloexec(socket->native_handle());
  socket->set_option(tcp::no_delay(true), ec);
  asio::steady_timer timer(ex, limit);
  auto connected = co_await (socket->async_connect(ep, use_tuple) || timer.async_wait(use_tuple));
  if (connected.index() != 0 || std::get<0>(std::get<0>(connected))) {
    stream->close();
    co_return;
  }
  auto up = [stream, socket]() -> awaitable<void> {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      auto n = co_await stream->read(buf.data(), buf.size());
      if (!n) {
        boost::system::error_code ignored;
        socket->close(ignored);
        co_return;
      }
      if (*n == 0) break;
      auto [e, w] = co_await asio::async_write(*socket, asio::buffer(buf.data(), *n), use_tuple);
      if (e) break;
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
  };
  auto down = [stream, socket]() -> awaitable<void> {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      auto [e, n] = co_await socket->async_read_some(asio::buffer(buf), use_tuple);
      if (e) break;
      if (!co_await stream->write(std::string_view(buf.data(), n))) break;
    }
    stream->close();
  };
  co_await (up() && down());
  boost::system::error_code ignored;
  socket->close(ignored);
  stream->close();
}

}  // namespace

base::Result<std::string> Check(const std::string& server, const std::string& token) {
  asio::io_context io;
  return runOn<base::Result<std::string>>(io, [&]() -> awaitable<base::Result<std::string>> {
    auto d = co_await dial(server, token, std::chrono::seconds(10));
    if (!d) co_return base::fail(d.error());
    d->ws.set_timeouts(std::chrono::seconds(2));
    co_await d->ws.close(1000, "checked");
    co_return d->url;
  }());
}

base::Error Run(const std::string& server, const std::string& token, const std::string& to,
                const std::function<void(const std::string&)>& out, const RunOptions& how) {
  asio::io_context io(1);
  auto r = runOn<base::Result<std::string>>(io, [&]() -> awaitable<base::Result<std::string>> {
    auto d = co_await dial(server, token, how.handshake);
    if (!d) co_return base::fail(d.error());
    d->ws.set_read_limit(0);
    yamux::Settings set;
    set.keepAliveInterval = how.keepAliveInterval;
    set.connectionWriteTimeout = how.writeTimeout;
    auto ex = co_await asio::this_coro::executor;
    yamux::Session session(ex, yamux::OverWebSocket(std::move(d->ws)), yamux::Role::server, set);
    session.start();
    out("relay url: " + d->url);
    for (;;) {
      auto s = co_await session.accept();
      if (!s) {
        session.close();
        co_return base::fail("the relay connection closed: " + s.error().text());
      }
      asio::co_spawn(ex, pipe(std::shared_ptr<yamux::Stream>(std::move(*s)), to, how.dialLocal),
                     asio::detached);
    }
  }());
  return r ? base::Error("the relay connection closed") : r.error();
}

}  // namespace qv::relay
