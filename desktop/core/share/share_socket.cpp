#include "desktop/core/share/share_socket.h"

#include <boost/asio/this_coro.hpp>
#include <cstdlib>

#include "desktop/core/net/http_client.h"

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
    ShareClient client, std::string address, ShareSocketOptions options) {
  if (!header_value_ok(client.auth.text))
    co_return std::unexpected(base::Error("invalid header value"));
  auto url = parse_url(address);
  if (!url || (url->scheme != "ws" && url->scheme != "wss") || url->host.empty())
    co_return std::unexpected(base::Error("bad address: " + address));
  base::net::WebSocket::DialOptions how;
  how.host = url->host;
  // An IPv6 address goes to the resolver without its brackets.
  if (how.host.size() > 2 && how.host.front() == '[' && how.host.back() == ']')
    how.host = how.host.substr(1, how.host.size() - 2);
  bool tls = url->scheme == "wss";
  how.port = url->port ? *url->port : (tls ? 443 : 80);
  how.tls = tls;
  if (const char* ca = std::getenv("QUORVEL_CA_FILE"); tls && ca && *ca) how.ca_file = ca;
  how.target = (url->path.empty() ? std::string("/") : url->path) +
               (url->query && !url->query->empty() ? "?" + *url->query : std::string());
  how.timeout = options.connect;
  how.read_limit = options.read_limit;
  how.subprotocol = options.subprotocol;
  how.no_delay = options.no_delay;
  how.stop = options.stop;
  for (auto& [name, value] : auth_headers(client.auth)) how.headers.emplace_back(name, value);
  how.headers.emplace_back("user-agent", std::string(kUserAgent));
  auto ex = co_await boost::asio::this_coro::executor;
  auto started = std::chrono::steady_clock::now();
  auto op = base::net::WebSocket::Dial(ex, std::move(how));
  base::net::WebSocket ws = co_await std::move(op);
  if (!ws.open()) {
    if (ws.status() > 0 && ws.status() != 101)
      co_return std::unexpected(http_status_error(ws.status()));
    if (options.stop && options.stop->stopped()) co_return std::unexpected(base::Error("stopped"));
    // Every step's own limit is the connect limit: passing it is one error.
    if (std::chrono::steady_clock::now() - started >=
        options.connect - std::chrono::milliseconds(50))
      co_return std::unexpected(base::Error("timed out"));
    co_return std::unexpected(base::Error(ws.error().empty() ? "could not connect" : ws.error()));
  }
  co_return std::move(ws);
}

boost::asio::awaitable<base::Result<base::net::WebSocket>> dial_share_socket(
    ShareClient client, std::string path, FormPairs query, ShareSocketOptions options) {
  std::string address = share_socket_url(client, path, query);
  auto op = dial_share_socket(std::move(client), std::move(address), std::move(options));
  co_return co_await std::move(op);
}

}  // namespace desktop::core
