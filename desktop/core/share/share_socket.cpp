#include "desktop/core/share/share_socket.h"

#include <boost/asio/this_coro.hpp>

namespace desktop::core {

namespace {

bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace

std::string share_socket_url(const ShareClient& client, std::string_view path,
                             const FormPairs& query) {
  Url url = client.base;
  url.scheme = url.scheme == "https" ? "wss" : "ws";
  url.username.clear();
  url.password.clear();
  url.path = std::string(path);
  url.query = form_encode(query);
  url.fragment.reset();
  return url.text();
}

boost::asio::awaitable<base::Result<base::net::WebSocket>> dial_share_socket(
    ShareClient client, std::string path, FormPairs query, ShareSocketOptions options) {
  if (!header_value_ok(client.auth.text))
    co_return std::unexpected(base::Error("invalid header value"));
  if (client.base.host.empty()) co_return std::unexpected(base::Error("no address"));
  base::net::WebSocket::DialOptions how;
  how.host = client.base.host;
  // An IPv6 address goes to the resolver without its brackets.
  if (how.host.size() > 2 && how.host.front() == '[' && how.host.back() == ']')
    how.host = how.host.substr(1, how.host.size() - 2);
  bool tls = client.base.scheme == "https";
  how.port = client.base.port ? *client.base.port : (tls ? 443 : 80);
  how.tls = tls;
  how.target = path + "?" + form_encode(query);
  how.timeout = options.connect;
  how.read_limit = options.read_limit;
  how.subprotocol = options.subprotocol;
  how.headers.emplace_back(
      client.auth.kind == ShareAuth::Kind::Token ? "x-quorvel-token" : "cookie", client.auth.text);
  auto ex = co_await boost::asio::this_coro::executor;
  auto op = base::net::WebSocket::Dial(ex, std::move(how));
  base::net::WebSocket ws = co_await std::move(op);
  if (!ws.open()) {
    if (ws.status() > 0 && ws.status() != 101)
      co_return std::unexpected(http_status_error(ws.status()));
    co_return std::unexpected(base::Error(ws.error().empty() ? "could not connect" : ws.error()));
  }
  co_return std::move(ws);
}

}  // namespace desktop::core
