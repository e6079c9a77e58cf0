/*
 * Builds the HTTP requests for documents and folders, sends them as coroutines and turns the
 * answers into records, a status or a save outcome. Callers hand an operation to share_request,
 * which gets a client from the provider, runs the operation and may run it a second time with a
 * renewed client. The operations don't retry by themselves; they report failure through their
 * result, and that result decides whether share_request goes round again. Coroutine parameters are
 * taken by value because an awaitable starts when it is awaited, by which time a caller's
 * references could be gone.
 */
#include "desktop/docs/docs_requests.h"

#include <fmt/format.h>

#include "base/record.h"
#include "base/wire/docs.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/doc_calls.h"
#include "desktop/records/replies.h"
#include "desktop/records/version.h"

namespace desktop::docs {

using core::HttpRequest;
using core::HttpResponse;
using core::ShareClient;

namespace {

// Hands back the answer whatever its status, so callers that read meaning into a 404 or 409 can
// inspect it first. The client is a local of this coroutine and so outlives the wait for the
// answer.
boost::asio::awaitable<base::Result<HttpResponse>> send(HttpRequest request) {
  core::HttpClient client = core::http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  co_return answer;
}

// For calls where success or failure is all the caller needs; the answer's body is not passed on.
boost::asio::awaitable<base::Status> send_json(ShareClient client, std::string method,
                                               std::string path, records::Json body) {
  HttpRequest request = core::json_request(client, method, path, body);
  auto op = core::send_checked(std::move(request));
  base::Status s = co_await std::move(op);
  co_return s;
}

}  // namespace

// Runs op at most twice, so op must be callable again: it must not move its captures away on the
// first run. Both function objects are held by value in this frame because a coroutine lambda
// reads its captures from the closure, which has to live until the awaited run ends.
template <class T>
boost::asio::awaitable<base::Result<T>> share_request(ClientProvider provider, ShareOp<T> op) {
  auto first = provider(false);
  base::Result<core::ShareClient> client = co_await std::move(first);
  if (!client) co_return std::unexpected(client.error());
  auto run = op(std::move(*client));
  base::Result<T> result = co_await std::move(run);
  // Success and every error but a bare 401 end here. A save that comes back as Conflict or Failed
  // counts as success at this level, so it is not sent again.
  if (result || !is_bare_status(result.error(), 401)) co_return result;
  auto again = provider(true);
  base::Result<core::ShareClient> renewed = co_await std::move(again);
  if (!renewed) co_return std::unexpected(renewed.error());
  auto rerun = op(std::move(*renewed));
  // The second result is final: another 401 goes to the caller instead of starting a loop.
  base::Result<T> second = co_await std::move(rerun);
  co_return second;
}

// The template's body is visible in this source file alone, so an answer type used elsewhere needs
// its own line here; without it the program fails to link.
template boost::asio::awaitable<base::Result<void>> share_request(ClientProvider, ShareOp<void>);
template boost::asio::awaitable<base::Result<std::string>> share_request(ClientProvider,
                                                                         ShareOp<std::string>);
template boost::asio::awaitable<base::Result<Doc>> share_request(ClientProvider, ShareOp<Doc>);
template boost::asio::awaitable<base::Result<DocMeta>> share_request(ClientProvider,
                                                                     ShareOp<DocMeta>);
template boost::asio::awaitable<base::Result<DocLinks>> share_request(ClientProvider,
                                                                      ShareOp<DocLinks>);
template boost::asio::awaitable<base::Result<records::DocList>> share_request(
    ClientProvider, ShareOp<records::DocList>);
template boost::asio::awaitable<base::Result<records::VersionReply>> share_request(
    ClientProvider, ShareOp<records::VersionReply>);
template boost::asio::awaitable<base::Result<SaveOutcome>> share_request(ClientProvider,
                                                                         ShareOp<SaveOutcome>);

// Encoding the id keeps it a single path segment even if it contains a slash.
HttpRequest put_doc_request(const ShareClient& client, const std::string& id,
                            const std::string& content, uint64_t version) {
  records::Json body = base::records::write<records::Json>(base::wire::DocText{content});
  HttpRequest request =
      core::json_request(client, "PUT", "/api/docs/" + core::encode_path_segment(id), body);
  // The quotes are part of the header value, as an entity tag requires: version 7 is sent as "7",
  // quotes included.
  request.headers.emplace_back("if-match", fmt::format("\"{}\"", version));
  return request;
}

// Separates outcomes from errors. A 409 or 200 whose body can't be parsed becomes Failed with the
// parser's text, while a status refused by check_api_status becomes an error, which is what lets
// share_request see a 401. The 409 test must come before that check, since a conflict carries the
// share's document in its body.
base::Result<SaveOutcome> read_save_answer(const HttpResponse& answer) {
  if (answer.status == 409) {
    auto reply = records::parse_doc_save_reply(answer.body);
    if (!reply) return SaveOutcome{SaveOutcome::Kind::Failed, {}, reply.error().text()};
    return SaveOutcome{SaveOutcome::Kind::Conflict, std::move(reply->doc), {}};
  }
  if (answer.status == 200) {
    auto meta = records::parse_doc_meta_reply(answer.body);
    if (!meta) return SaveOutcome{SaveOutcome::Kind::Failed, {}, meta.error().text()};
    return SaveOutcome{SaveOutcome::Kind::Saved, std::move(*meta), {}};
  }
  base::Status checked = core::check_api_status(answer);
  if (!checked) return std::unexpected(checked.error());
  // Reached by a status that passes the check but is not 200; without a known reply to parse, the
  // save is not reported as Saved.
  return SaveOutcome{SaveOutcome::Kind::Failed, {}, "unexpected answer"};
}

// Uses the plain send because read_save_answer needs the body of a 409 as well as its status.
boost::asio::awaitable<base::Result<SaveOutcome>> put_doc(ShareClient client, SaveRequest r) {
  HttpRequest request = put_doc_request(client, r.id, r.content, r.version);
  auto op = send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_save_answer(*answer);
}

boost::asio::awaitable<base::Result<records::DocLinks>> get_doc_links(ShareClient client,
                                                                      std::string id) {
  HttpRequest request =
      core::api_request(client, "GET", "/api/docs/" + core::encode_path_segment(id) + "/links");
  auto op = core::fetch_record(std::move(request), &records::parse_doc_links_reply);
  base::Result<records::DocLinks> links = co_await std::move(op);
  co_return links;
}

// The id of the copied document travels in the body as copyOf, not in the path as for a save.
HttpRequest copy_doc_request(const ShareClient& client, const std::string& title,
                             const std::string& content, const std::string& copy_of) {
  records::Json body = base::records::write<records::Json>(
      base::wire::DocBody{.title = title, .content = content, .source = "app", .copyOf = copy_of});
  return core::json_request(client, "POST", "/api/docs", body);
}

boost::asio::awaitable<base::Result<records::DocMeta>> copy_doc(ShareClient client,
                                                                std::string title,
                                                                std::string content,
                                                                std::string copy_of) {
  HttpRequest request = copy_doc_request(client, title, content, copy_of);
  auto op = core::fetch_reply_or_error(std::move(request), &records::parse_doc_meta_reply);
  base::Result<records::DocMeta> meta = co_await std::move(op);
  co_return meta;
}

boost::asio::awaitable<base::Status> delete_doc(ShareClient client, std::string id) {
  HttpRequest request =
      core::api_request(client, "DELETE", "/api/docs/" + core::encode_path_segment(id));
  auto op = core::send_checked(std::move(request));
  base::Status s = co_await std::move(op);
  co_return s;
}

boost::asio::awaitable<base::Status> make_folder(ShareClient client, std::string path) {
  records::Json body = base::records::write<records::Json>(base::wire::DocFolderPath{path});
  auto op = send_json(std::move(client), "POST", "/api/docs/folders", std::move(body));
  base::Status s = co_await std::move(op);
  co_return s;
}

boost::asio::awaitable<base::Status> move_folder(ShareClient client, std::string from,
                                                 std::string to) {
  records::Json body =
      base::records::write<records::Json>(base::wire::DocFolderMove{.from = from, .to = to});
  auto op = send_json(std::move(client), "POST", "/api/docs/folders/move", std::move(body));
  base::Status s = co_await std::move(op);
  co_return s;
}

// The folder path goes form-encoded into the query, so its slashes and ampersands can't alter the
// route or add parameters.
boost::asio::awaitable<base::Status> delete_folder(ShareClient client, std::string path) {
  HttpRequest request = core::api_request(
      client, "DELETE", "/api/docs/folders?" + core::form_encode({{"path", path}}));
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  // A folder that still holds documents: the status alone tells it.
  if (answer->status == 409) co_return std::unexpected(core::http_status_error(409));
  co_return core::check_api_status(*answer);
}

// Has three results: a document, success holding an empty optional for a 404, or an error. Callers
// must test both the result and the optional inside it.
boost::asio::awaitable<base::Result<std::optional<records::DocMeta>>> resolve_link(
    ShareClient client, std::string target, std::string from) {
  core::FormPairs q{{"target", target}};
  // An empty from is left out of the query altogether, not sent as a blank value.
  if (!from.empty()) q.emplace_back("from", from);
  HttpRequest request =
      core::api_request(client, "GET", "/api/docs/resolve?" + core::form_encode(q));
  request.headers.emplace_back("accept", "application/json");
  auto op = send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 404) co_return std::optional<records::DocMeta>();
  // The 404 has to be handled above, or it would end here as an error. 299 still passes, 300 does
  // not.
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(core::http_status_error(answer->status));
  auto meta = records::parse_doc_meta_reply(answer->body);
  if (!meta) co_return std::unexpected(meta.error());
  co_return std::optional<records::DocMeta>(std::move(*meta));
}

// Fails only when the provider gives no client. The reads bypass share_request, so a failed one, a
// 401 included, just leaves its document out: with a, b and c where b can't be read and the others
// match, the result is a and c. An id listed twice is read twice.
boost::asio::awaitable<base::Result<std::vector<std::string>>> search_docs_task(
    ClientProvider provider, std::vector<std::string> ids, std::string query) {
  auto got = provider(false);
  base::Result<ShareClient> client = co_await std::move(got);
  if (!client) co_return std::unexpected(client.error());
  std::vector<std::string> found;
  for (const std::string& id : ids) {
    // The client is passed without a move because the next round needs it again.
    auto op = core::get_doc(*client, id);
    base::Result<records::Doc> doc = co_await std::move(op);
    if (doc && note_matches_query(*doc, query)) found.push_back(doc->meta.id);
  }
  co_return found;
}

}  // namespace desktop::docs
