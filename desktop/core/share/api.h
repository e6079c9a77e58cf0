// The client of one share's HTTP API: where the share is and how the desktop
// proves its right (the share's token, or a login cookie of another
// machine's share), the request every share call starts from, the two rules
// that turn an answer into a result, and the addresses of a session's
// terminal socket and of the share's vault page.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/log.h"
#include "desktop/core/net/url.h"
#include "desktop/records/agent_record.h"
#include "desktop/records/json_value.h"

namespace desktop::core {

struct ShareAuth {
  enum class Kind { Token, Cookie };
  Kind kind = Kind::Token;
  std::string text;  // sent as "x-quorvel-token", or as "cookie" unchanged
  // With a cookie: its login's pin, sent as "x-quorvel-pin" (the share takes
  // a login cookie alone for its pages only).
  std::string pin;
};

// The headers that prove the right: the token, or the cookie and its pin.
std::vector<std::pair<std::string, std::string>> auth_headers(const ShareAuth& auth);

struct ShareClient {
  ShareAuth auth;
  Url base;
};

// The share of this machine: http://127.0.0.1:<port> with its token.
ShareClient loopback_client(const records::AgentRecord& record);

// A request not yet sent: `path` (optionally "?" and an encoded query)
// replaces the base's path, and its query the base's when it has one; a
// 10 s limit on the whole exchange; the one auth header; never through a
// proxy. The caller adds what its call needs.
HttpRequest api_request(const ShareClient& client, std::string_view method, std::string_view path);

// An error that carries only an HTTP status, worded "HTTP <status>", the
// status held as data (base::Error::http_status).
base::Error http_status_error(int status);
// The status of the first such error in the chain of causes, read from that
// data, never from the sentence.
std::optional<int> http_status_of(const base::Error& error);

// The answer of a call answered by success alone: 200-299 pass; otherwise
// the share's `error` text and the status ("session exists (409)"), or
// "HTTP <status>" when the body carries no text.
base::Status check_api_status(const HttpResponse& answer);

// Coroutines of the core keep every argument and awaitable in a named local:
// GCC 12 destroys the temporaries of a co_await's full expression twice.
//
// The record reply rule: sends with "accept: application/json"; a status
// outside 200-299 is "HTTP <status>" without reading the body; a body that
// does not read is "error decoding response body" with the reader's failure
// as its cause.
template <class T>
boost::asio::awaitable<base::Result<T>> fetch_record(HttpRequest request,
                                                     base::Result<T> (*parse)(std::string_view)) {
  request.headers.emplace_back("accept", "application/json");
  request.body_on_success_only = true;
  // Named in the log without its query, which may carry a key.
  std::string asked = request.method + " " + request.url.substr(0, request.url.find('?'));
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(http_status_error(answer->status));
  auto record = parse(answer->body);
  if (!record) {
    // An answer that does not read (a broken share, or one that lists more
    // than is kept) is refused whole, and said so.
    log(LogLevel::Warn, "qv_core::share",
        "refused the answer to " + asked + ": " + record.error().text());
    co_return std::unexpected(base::Error("error decoding response body", record.error()));
  }
  co_return std::move(*record);
}

// Sends a call answered by success alone and checks it.
boost::asio::awaitable<base::Status> send_checked(HttpRequest request);

// A request with a JSON body: "content-type: application/json", the body
// written compactly with its keys in the caller's order.
HttpRequest json_request(const ShareClient& client, std::string_view method, std::string_view path,
                         const records::Json& body);

// The record of a call whose refusal carries the share's text: 200-299
// reads the body as the record (a body that does not read is "error decoding
// response body" over the reader's failure); any other status is the error
// of check_api_status.
template <class T>
base::Result<T> read_reply_or_error(const HttpResponse& answer,
                                    base::Result<T> (*parse)(std::string_view)) {
  if (answer.status < 200 || answer.status > 299)
    return std::unexpected(check_api_status(answer).error());
  auto record = parse(answer.body);
  if (!record) return std::unexpected(base::Error("error decoding response body", record.error()));
  return std::move(*record);
}

// Sends `request` and reads its answer by read_reply_or_error.
template <class T>
boost::asio::awaitable<base::Result<T>> fetch_reply_or_error(
    HttpRequest request, base::Result<T> (*parse)(std::string_view)) {
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_reply_or_error(*answer, parse);
}

// ws(s)://<share>/ws?session=<session>&client=<client id>, the base's own
// query kept ahead of the two pairs.
std::string terminal_socket_url(const ShareClient& client, std::string_view session,
                                std::string_view client_id);

// <base>/vault with the base's "k" pairs kept, then k=<key>, scope=<scope>
// and theme=dark|light. The key is a secret of the share: never log it.
std::string vault_page_url(const Url& base, const std::optional<std::string>& key,
                           const std::optional<std::string>& scope, bool dark);

// GET /token: the terminal server's token for a terminal socket.
boost::asio::awaitable<base::Result<std::string>> get_terminal_token(ShareClient client);

}  // namespace desktop::core
