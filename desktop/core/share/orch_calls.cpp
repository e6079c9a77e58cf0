/*
 * Carries the orchestration and CI calls, each as a request builder and a coroutine that sends
 * what it built. Replies take one of three ways: fetch_bytes hands back the raw body for the
 * history and the documents, fetch_reply_or_error parses the answers to the POSTs and keeps the
 * share's refusal text, and fetch_record parses the CI replies. Two coroutines then unwrap a
 * single field, so their callers never see the enclosing reply. The last function makes no call
 * but interprets an adoption answer already received.
 */
#include "desktop/core/share/orch_calls.h"

#include "base/runes.h"
#include "desktop/records/replies.h"

namespace desktop::core {

namespace {

// Makes a JSON object whose values are all strings. It starts from object(), so an empty list
// would give {} and not null; a key given twice keeps its last value.
records::Json object_of(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  records::Json body = records::Json::object();
  for (auto& [k, v] : pairs) body[k] = v;
  return body;
}

// A GET whose 200-299 body is taken whole and whose refusal is its status.
boost::asio::awaitable<base::Result<std::string>> fetch_bytes(HttpRequest request) {
  // Must be set before the request is moved into send. It suits the reading below, where a status
  // outside 200-299 is reported without looking at the body.
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  // No response at all: the transport's error is passed on unchanged, so it stays distinct from a
  // refusal with a status.
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(http_status_error(answer->status));
  co_return std::move(answer->body);
}

// Shared by the board and the single run, so both name a checkout by the same keys. The two
// optionals are independent, and one that is present but empty is still sent, as an empty value;
// only nullopt drops the key.
void add_root_and_remote(FormPairs& query, const std::optional<std::string>& root,
                         const std::optional<std::string>& remote) {
  if (root) query.emplace_back("root", *root);
  if (remote) query.emplace_back("remote", *remote);
}

}  // namespace

HttpRequest get_orch_history_request(const ShareClient& client, uint64_t limit,
                                     const std::optional<std::string>& run) {
  // limit is always sent, even as 0, while run is added only when given: limit 50 and run "r1"
  // make limit=50&run=r1.
  FormPairs query{{"limit", std::to_string(limit)}};
  if (run) query.emplace_back("run", *run);
  HttpRequest request = api_request(client, "GET", "/api/orch/history?" + form_encode(query));
  request.headers.emplace_back("accept", "application/json");
  return request;
}

HttpRequest get_orch_doc_request(const ShareClient& client, const std::string& run,
                                 const std::string& file) {
  // Unlike the history request this one sets no accept header; the reply is taken as text, not as
  // JSON.
  return api_request(client, "GET", "/api/orch/doc?" + form_encode({{"run", run}, {"file", file}}));
}

HttpRequest post_orch_about_request(const ShareClient& client, const std::string& pane,
                                    const std::string& about) {
  HttpRequest request = json_request(client, "POST", "/api/orch/about",
                                     object_of({{"pane", pane}, {"about", about}}));
  // The share gets 30 s for this answer, less than half of what the adopt and release calls below
  // allow.
  request.timeout = kAboutLimit;
  return request;
}

HttpRequest post_orch_adopt_request(const ShareClient& client, const std::string& parent,
                                    const std::string& child) {
  HttpRequest request = json_request(client, "POST", "/api/orch/adopt",
                                     object_of({{"parent", parent}, {"child", child}}));
  request.timeout = kAdoptLimit;
  return request;
}

HttpRequest post_orch_release_request(const ShareClient& client, const std::string& pane) {
  HttpRequest request =
      json_request(client, "POST", "/api/orch/release", object_of({{"pane", pane}}));
  // Releasing shares the 70 s limit of adopting, so a change to kAdoptLimit moves both.
  request.timeout = kAdoptLimit;
  return request;
}

HttpRequest get_ci_board_request(const ShareClient& client, const std::string& pane,
                                 const std::optional<std::string>& root,
                                 const std::optional<std::string>& remote) {
  FormPairs query{{"pane", pane}};
  add_root_and_remote(query, root, remote);
  return api_request(client, "GET", "/api/actions/board?" + form_encode(query));
}

HttpRequest get_ci_boards_request(const ShareClient& client, const std::string& pane) {
  return api_request(client, "GET", "/api/actions/boards?" + form_encode({{"pane", pane}}));
}

HttpRequest get_ci_run_request(const ShareClient& client, const std::string& pane, uint64_t id,
                               const std::optional<std::string>& root,
                               const std::optional<std::string>& remote) {
  // The id goes out as decimal text, which keeps the whole uint64_t range; a JSON number read as a
  // double would lose digits above 2^53.
  FormPairs query{{"pane", pane}, {"id", std::to_string(id)}};
  add_root_and_remote(query, root, remote);
  return api_request(client, "GET", "/api/actions/run?" + form_encode(query));
}

// The body is returned byte for byte, with neither parsing nor UTF-8 repair, so a caller that
// shows or parses it must cope with malformed content itself.
boost::asio::awaitable<base::Result<std::string>> get_orch_history(ShareClient client,
                                                                   uint64_t limit,
                                                                   std::optional<std::string> run) {
  HttpRequest request = get_orch_history_request(client, limit, run);
  auto op = fetch_bytes(std::move(request));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::string>> get_orch_doc(ShareClient client, std::string run,
                                                               std::string file) {
  HttpRequest request = get_orch_doc_request(client, run, file);
  auto op = fetch_bytes(std::move(request));
  auto body = co_await std::move(op);
  if (!body) co_return std::unexpected(body.error());
  // Cleaned only once the whole body is in hand, so a multi-byte character cannot be split between
  // two pieces and mistaken for invalid bytes.
  co_return base::runes::sanitize(*body);
}

boost::asio::awaitable<base::Result<std::string>> post_orch_about(ShareClient client,
                                                                  std::string pane,
                                                                  std::string about) {
  HttpRequest request = post_orch_about_request(client, pane, about);
  auto op = fetch_reply_or_error(std::move(request), &records::parse_about_reply);
  auto reply = co_await std::move(op);
  // The reply has to be checked before its field is moved out: on a refusal or a failed parse
  // there is no record to take about from.
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->about);
}

boost::asio::awaitable<base::Result<records::Adopted>> post_orch_adopt(ShareClient client,
                                                                       std::string parent,
                                                                       std::string child) {
  HttpRequest request = post_orch_adopt_request(client, parent, child);
  auto op = fetch_reply_or_error(std::move(request), &records::parse_adopted_reply);
  co_return co_await std::move(op);
}

// The answer has the same shape as that of an adoption and goes through the same parser, so
// waits_for_turn_end can be asked about a release too.
boost::asio::awaitable<base::Result<records::Adopted>> post_orch_release(ShareClient client,
                                                                         std::string pane) {
  HttpRequest request = post_orch_release_request(client, pane);
  auto op = fetch_reply_or_error(std::move(request), &records::parse_adopted_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::CiBoard>> get_ci_board(
    ShareClient client, std::string pane, std::optional<std::string> root,
    std::optional<std::string> remote) {
  HttpRequest request = get_ci_board_request(client, pane, root, remote);
  auto op = fetch_record(std::move(request), &records::parse_ci_board_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::CiBoards>> get_ci_boards(ShareClient client,
                                                                      std::string pane) {
  HttpRequest request = get_ci_boards_request(client, pane);
  auto op = fetch_record(std::move(request), &records::parse_ci_boards_reply);
  co_return co_await std::move(op);
}

// Unwraps the run from its reply; errors from fetch_record pass through as they are.
boost::asio::awaitable<base::Result<records::CiRun>> get_ci_run(ShareClient client,
                                                                std::string pane, uint64_t id,
                                                                std::optional<std::string> root,
                                                                std::optional<std::string> remote) {
  HttpRequest request = get_ci_run_request(client, pane, id, root, remote);
  auto op = fetch_record(std::move(request), &records::parse_ci_run_reply);
  auto reply = co_await std::move(op);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->run);
}

// False in three cases: the answer has no told map, the map lacks this pane, or the entry has
// another text. With told {"p1": "at turn end", "p2": "now"}, p1 gives true, p2 and p3 give false.
// The lookup uses find because adopted is const and a missing pane must not be added.
bool waits_for_turn_end(const records::Adopted& adopted, const std::string& pane) {
  if (!adopted.told) return false;
  auto it = adopted.told->find(pane);
  return it != adopted.told->end() && it->second == "at turn end";
}

}  // namespace desktop::core
