// The documents view's requests to its share, each a task for the network
// runtime that owns its arguments: the request helper (a client from the
// provider, and once more with a renewed client after a bare 401), the save
// with its if-match, the links, a copy, deletes, folders, the resolve of a
// link and the search (read and matched on the runtime; only ids return).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/docs/docs_model.h"
#include "desktop/records/docs.h"

namespace desktop::docs {

// Given whether a renewed client is wanted, the share client of the tab's
// machine, or why there is none.
using ClientProvider =
    std::function<boost::asio::awaitable<base::Result<core::ShareClient>>(bool renew)>;

// One request against a share client.
template <class T>
using ShareOp = std::function<boost::asio::awaitable<base::Result<T>>(core::ShareClient)>;

// Runs `op(client)`; a bare "HTTP 401" is tried once more with a renewed
// client. The provider's failure is the result. Compiled once per answer
// type in docs_requests.cpp (the types the view asks for), not once per
// call.
template <class T>
boost::asio::awaitable<base::Result<T>> share_request(ClientProvider provider, ShareOp<T> op);

// PUT /api/docs/<id> {"content"} with if-match "\"<version>\"". A 409 is a
// conflict with the share's copy; refusals and transport failures are
// errors (a bare one keeps its status, for the 401 retry).
core::HttpRequest put_doc_request(const core::ShareClient& client, const std::string& id,
                                  const std::string& content, uint64_t version);
base::Result<SaveOutcome> read_save_answer(const core::HttpResponse& answer);
boost::asio::awaitable<base::Result<SaveOutcome>> put_doc(core::ShareClient client, SaveRequest r);

// GET /api/docs/<id>/links.
boost::asio::awaitable<base::Result<records::DocLinks>> get_doc_links(core::ShareClient client,
                                                                      std::string id);
// POST /api/docs: a copy of `copy_of` (its session and place kept) holding
// the given text.
core::HttpRequest copy_doc_request(const core::ShareClient& client, const std::string& title,
                                   const std::string& content, const std::string& copy_of);
boost::asio::awaitable<base::Result<records::DocMeta>> copy_doc(core::ShareClient client,
                                                                std::string title,
                                                                std::string content,
                                                                std::string copy_of);
// DELETE /api/docs/<id>.
boost::asio::awaitable<base::Status> delete_doc(core::ShareClient client, std::string id);
// POST /api/docs/folders {"path"}; POST /api/docs/folders/move {"from",
// "to"}; DELETE /api/docs/folders?path=.
boost::asio::awaitable<base::Status> make_folder(core::ShareClient client, std::string path);
boost::asio::awaitable<base::Status> move_folder(core::ShareClient client, std::string from,
                                                 std::string to);
boost::asio::awaitable<base::Status> delete_folder(core::ShareClient client, std::string path);
// GET /api/docs/resolve?target[&from]: the document, none for a 404.
boost::asio::awaitable<base::Result<std::optional<records::DocMeta>>> resolve_link(
    core::ShareClient client, std::string target, std::string from);
// Every id read one after the other (a failed one skipped) and matched
// against the query here, on the runtime: the ids that match, in order.
boost::asio::awaitable<base::Result<std::vector<std::string>>> search_docs_task(
    ClientProvider provider, std::vector<std::string> ids, std::string query);

}  // namespace desktop::docs
