#include "desktop/core/share/api.h"

#include "desktop/records/replies.h"

namespace desktop::core {

namespace {

constexpr auto kShareLimit = std::chrono::seconds(10);
constexpr std::string_view kStatusPrefix = "HTTP ";

}  // namespace

ShareClient loopback_client(const records::AgentRecord& record) {
  Url base;
  base.scheme = "http";
  base.host = "127.0.0.1";
  if (record.port != 80) base.port = record.port;
  return ShareClient{ShareAuth{ShareAuth::Kind::Token, record.token}, base};
}

HttpRequest api_request(const ShareClient& client, std::string_view method, std::string_view path) {
  Url url = client.base;
  size_t q = path.find('?');
  url.path = std::string(path.substr(0, q));
  if (q != std::string_view::npos) url.query = std::string(path.substr(q + 1));
  HttpRequest request;
  request.method = std::string(method);
  request.url = url.host.empty() ? std::string() : url.text();
  request.timeout = kShareLimit;
  request.no_proxy = true;
  for (auto& h : auth_headers(client.auth)) request.headers.push_back(std::move(h));
  return request;
}

std::vector<std::pair<std::string, std::string>> auth_headers(const ShareAuth& auth) {
  if (auth.kind == ShareAuth::Kind::Token) return {{"x-quorvel-token", auth.text}};
  std::vector<std::pair<std::string, std::string>> h = {{"cookie", auth.text}};
  if (!auth.pin.empty()) h.emplace_back("x-quorvel-pin", auth.pin);
  return h;
}

base::Error http_status_error(int status) {
  base::Error e(std::string(kStatusPrefix) + std::to_string(status));
  // A status is three digits; anything else reports none.
  if (status < 100 || status > 999) return e;
  return std::move(e).with_http_status(status);
}

std::optional<int> http_status_of(const base::Error& error) {
  for (const base::Error* e = &error; e; e = e->cause())
    if (e->http_status() != 0) return e->http_status();
  return std::nullopt;
}

base::Status check_api_status(const HttpResponse& answer) {
  if (answer.status >= 200 && answer.status <= 299) return {};
  auto reply = records::parse_error_reply(answer.body);
  if (reply && !reply->error.empty())
    return std::unexpected(base::Error(reply->error + " (" + std::to_string(answer.status) + ")"));
  return std::unexpected(http_status_error(answer.status));
}

boost::asio::awaitable<base::Status> send_checked(HttpRequest request) {
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  co_return check_api_status(*answer);
}

HttpRequest json_request(const ShareClient& client, std::string_view method, std::string_view path,
                         const records::Json& body) {
  HttpRequest request = api_request(client, method, path);
  request.headers.emplace_back("content-type", "application/json");
  request.body = body.dump(-1, ' ', false, records::Json::error_handler_t::replace);
  return request;
}

std::string terminal_socket_url(const ShareClient& client, std::string_view session,
                                std::string_view client_id) {
  Url url = client.base;
  url.path = "/ws";
  url.scheme = url.scheme == "https" ? "wss" : "ws";
  std::string pairs =
      form_encode({{"session", std::string(session)}, {"client", std::string(client_id)}});
  url.query = url.query && !url.query->empty() ? *url.query + "&" + pairs : pairs;
  return url.text();
}

std::string vault_page_url(const Url& base, const std::optional<std::string>& key,
                           const std::optional<std::string>& scope, bool dark) {
  Url url = base;
  url.path = "/vault";
  url.fragment.reset();
  FormPairs pairs;
  if (url.query)
    for (auto& [k, v] : form_decode(*url.query))
      if (k == "k") pairs.emplace_back(k, v);
  if (key) pairs.emplace_back("k", *key);
  if (scope) pairs.emplace_back("scope", *scope);
  pairs.emplace_back("theme", dark ? "dark" : "light");
  url.query = form_encode(pairs);
  return url.text();
}

boost::asio::awaitable<base::Result<std::string>> get_terminal_token(ShareClient client) {
  HttpRequest request = api_request(client, "GET", "/token");
  auto op = fetch_record(std::move(request), &records::parse_token_reply);
  auto reply = co_await std::move(op);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->token);
}

}  // namespace desktop::core
