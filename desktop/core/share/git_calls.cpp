/*
 * Builds the two git GETs, sends them and sorts what comes back into a record, the not-a-checkout
 * answer or an error. Each public coroutine builds its request from its own parameters and hands
 * it, with the matching parser, to send_git, which awaits the transport and passes any response,
 * whatever its status, to read_git_answer. A request that got no response skips that reading and
 * keeps the transport's error.
 */
#include "desktop/core/share/git_calls.h"

#include "desktop/records/replies.h"

namespace desktop::core {

HttpRequest get_git_diff_request(const ShareClient& client, const std::string& pane, bool staged) {
  FormPairs query{{"pane", pane}};
  // When staged is false the key is left out altogether, not sent as 0.
  if (staged) query.emplace_back("staged", "1");
  HttpRequest request = api_request(client, "GET", "/api/git/diff?" + form_encode(query));
  request.headers.emplace_back("accept", "application/json");
  return request;
}

HttpRequest get_git_status_request(const ShareClient& client, const std::string& pane) {
  HttpRequest request =
      api_request(client, "GET", "/api/git/status?" + form_encode({{"pane", pane}}));
  request.headers.emplace_back("accept", "application/json");
  return request;
}

template <class T>
base::Result<GitAnswer<T>> read_git_answer(const HttpResponse& answer,
                                           base::Result<T> (*parse)(std::string_view)) {
  if (answer.status >= 200 && answer.status <= 299) {
    auto record = parse(answer.body);
    // A 2xx body that does not parse is a failure too; the parser's error goes along as the cause.
    if (!record)
      return std::unexpected(base::Error("error decoding response body", record.error()));
    return GitAnswer<T>(std::move(*record));
  }
  auto refusal = records::parse<records::GitRefusal>(answer.body);
  if (!refusal) return std::unexpected(http_status_error(answer.status));
  // The share names the folder only when it lies in no checkout.
  if (answer.status == 404 && refusal->cwd) return GitAnswer<T>(NotACheckout{*refusal->cwd});
  // A 404 without a cwd also ends up here as an ordinary error: a 404 whose error is "no such
  // pane" gives "no such pane (404)".
  if (refusal->error.empty()) return std::unexpected(http_status_error(answer.status));
  return std::unexpected(base::Error(refusal->error + " (" + std::to_string(answer.status) + ")"));
}

// The template's body is in this source file, so each record type used from elsewhere needs its
// instantiation here; without one the caller does not link.
template base::Result<GitAnswer<records::GitDiff>> read_git_answer(
    const HttpResponse&, base::Result<records::GitDiff> (*)(std::string_view));
template base::Result<GitAnswer<records::GitStatus>> read_git_answer(
    const HttpResponse&, base::Result<records::GitStatus> (*)(std::string_view));

namespace {

template <class T>
boost::asio::awaitable<base::Result<GitAnswer<T>>> send_git(
    HttpRequest request, base::Result<T> (*parse)(std::string_view)) {
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_git_answer(*answer, parse);
}

}  // namespace

// client and pane are taken by value because an asio awaitable starts running only when awaited,
// when a caller's temporaries may be gone.
boost::asio::awaitable<base::Result<GitAnswer<records::GitDiff>>> get_git_diff(ShareClient client,
                                                                               std::string pane,
                                                                               bool staged) {
  HttpRequest request = get_git_diff_request(client, pane, staged);
  auto op = send_git(std::move(request), &records::parse_git_diff_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<GitAnswer<records::GitStatus>>> get_git_status(
    ShareClient client, std::string pane) {
  HttpRequest request = get_git_status_request(client, pane);
  auto op = send_git(std::move(request), &records::parse_git_status_reply);
  co_return co_await std::move(op);
}

}  // namespace desktop::core
