// The share's documents: list them, read one with its text, create one, and
// rename or move one. Each call is one exchange on the network runtime; the
// `*_request` builders give the request each call sends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/docs.h"

namespace desktop::core {

HttpRequest list_docs_request(const ShareClient& client);
// The id goes into the path as one percent-encoded segment.
HttpRequest get_doc_request(const ShareClient& client, const std::string& id);
// {"title", "content", "source": "app", "folder" when not empty}.
HttpRequest create_doc_request(const ShareClient& client, const std::string& title,
                               const std::string& content, const std::string& folder);
// {"folder" when given (empty included), "title" when given}.
HttpRequest patch_doc_request(const ShareClient& client, const std::string& id,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& title);

// A refusal of the GET calls is "HTTP <status>" unread; of the others the
// share's text and status ("{} ({})").
boost::asio::awaitable<base::Result<records::DocList>> list_docs(ShareClient client);
boost::asio::awaitable<base::Result<records::Doc>> get_doc(ShareClient client, std::string id);
boost::asio::awaitable<base::Result<records::DocMeta>> create_doc(ShareClient client,
                                                                  std::string title,
                                                                  std::string content,
                                                                  std::string folder);
boost::asio::awaitable<base::Result<records::DocMeta>> patch_doc(ShareClient client, std::string id,
                                                                 std::optional<std::string> folder,
                                                                 std::optional<std::string> title);

}  // namespace desktop::core
