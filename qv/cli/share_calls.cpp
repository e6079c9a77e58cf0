#include "qv/cli/share_calls.h"

#include <cstdio>

#include "base/http_request.h"
#include "base/record.h"
#include "base/wire/docs.h"
#include "qv/api/http.h"
#include "qv/docs/records.h"
#include "qv/docs/text.h"

namespace qv::cli {

namespace routes = base::wire::routes;

ApiDone apiDo(const state::Agent& share, std::string_view method, const std::string& path,
              const nlohmann::json* body, nlohmann::ordered_json* out,
              std::chrono::milliseconds limit, size_t answerCap) {
  ApiDone done;
  base::HttpRequest r;
  r.method = std::string(method);
  r.port = share.port;
  r.target = path;
  r.headers = {{"x-quorvel-token", share.token}};
  if (body) {
    r.headers.emplace_back("content-type", "application/json");
    r.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  r.limit = limit;
  r.body_cap = answerCap;
  r.connected = &done.reached;
  auto answer = base::http_request(r);
  if (!answer) {
    done.error = answer.error().text();
    return done;
  }
  done.status = answer->status;
  if (out) {
    auto v = nlohmann::ordered_json::parse(answer->body, nullptr, false);
    if (!v.is_discarded()) *out = std::move(v);
  }
  return done;
}

void printJSON(const nlohmann::ordered_json& value) {
  std::string s = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

std::optional<docs::Doc> getDoc(const state::Agent& share, const std::string& ref) {
  std::string id = ref;
  if (!docs::isID(ref)) {
    nlohmann::ordered_json found;
    auto r = apiDo(share, routes::docs_resolve.method,
                   std::string(routes::docs_resolve.path) + "?target=" + api::QueryEscape(ref),
                   nullptr, &found);
    if (r.status != 200) return std::nullopt;
    id = base::records::read<docs::Meta>(found).value_or(docs::Meta{}).ID;
    if (id.empty()) return std::nullopt;
  }
  // The id is checked or came from the share as a string: it is one path segment.
  if (!docs::isID(id)) return std::nullopt;
  nlohmann::ordered_json doc;
  auto r = apiDo(share, routes::doc.method, base::wire::path_of(routes::doc, {id}), nullptr, &doc);
  if (r.status != 200) return std::nullopt;
  auto meta = base::records::read<docs::Meta>(doc);
  if (!meta || meta->ID != id) return std::nullopt;
  return docs::Doc{
      .meta = std::move(*meta),
      .Content =
          base::records::read<base::wire::DocText>(doc).value_or(base::wire::DocText{}).content};
}

}  // namespace qv::cli
