/*
 * Builds the HTTP requests for the share's documents and runs each as a coroutine that yields a
 * parsed record or an error. A call has its builder make the request, hands that to a fetch helper
 * together with a reply parser, and awaits the result. The two reads go through fetch_record and
 * the two writes through fetch_reply_or_error, which is why their refusals read differently. The
 * coroutines take their arguments by value, so these live in the coroutine frame and need not
 * outlast the call at the caller's side.
 */
#include "desktop/core/share/doc_calls.h"

#include "base/record.h"
#include "base/wire/docs.h"
#include "desktop/records/replies.h"

namespace desktop::core {

HttpRequest list_docs_request(const ShareClient& client) {
  return api_request(client, "GET", "/api/docs");
}

HttpRequest get_doc_request(const ShareClient& client, const std::string& id) {
  // An id such as a/b?c#d becomes a%2Fb%3Fc%23d, so its slash cannot add a path level and its ?
  // and # cannot cut the path short.
  return api_request(client, "GET", "/api/docs/" + encode_path_segment(id));
}

HttpRequest create_doc_request(const ShareClient& client, const std::string& title,
                               const std::string& content, const std::string& folder) {
  records::Json body = base::records::write<records::Json>(
      base::wire::DocBody{.title = title, .content = content, .source = "app", .folder = folder});
  return json_request(client, "POST", "/api/docs", body);
}

HttpRequest patch_doc_request(const ShareClient& client, const std::string& id,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& title) {
  // Both fields stay optional up to the writer, so nullopt leaves a key out while an empty folder
  // still goes out as "folder":"". With neither given the body is {}.
  records::Json body =
      base::records::write<records::Json>(base::wire::DocPatch{.folder = folder, .title = title});
  return json_request(client, "PATCH", "/api/docs/" + encode_path_segment(id), body);
}

boost::asio::awaitable<base::Result<records::DocList>> list_docs(ShareClient client) {
  HttpRequest request = list_docs_request(client);
  auto op = fetch_record(std::move(request), &records::parse_doc_list_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::Doc>> get_doc(ShareClient client, std::string id) {
  HttpRequest request = get_doc_request(client, id);
  auto op = fetch_record(std::move(request), &records::parse_doc_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::DocMeta>> create_doc(ShareClient client,
                                                                  std::string title,
                                                                  std::string content,
                                                                  std::string folder) {
  HttpRequest request = create_doc_request(client, title, content, folder);
  auto op = fetch_reply_or_error(std::move(request), &records::parse_doc_meta_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::DocMeta>> patch_doc(ShareClient client, std::string id,
                                                                 std::optional<std::string> folder,
                                                                 std::optional<std::string> title) {
  HttpRequest request = patch_doc_request(client, id, folder, title);
  auto op = fetch_reply_or_error(std::move(request), &records::parse_doc_meta_reply);
  co_return co_await std::move(op);
}

}  // namespace desktop::core
