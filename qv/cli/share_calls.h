// The shared routines of the verbs that call the running share at length:
// one request with a JSON body and a 40 s limit, JSON printed for people,
// and one document fetched by id, title or folder/title.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/wire/route_row.h"
#include "qv/docs/store.h"
#include "qv/state/state.h"

namespace qv::cli {

struct ApiDone {
  int status = 0;        // 0: no answer came
  std::string error;     // the transport's failure when no answer came
  bool reached = false;  // the connection was made, so the share may have the request
};

// One request to the share with its token; `body`, when given, goes as
// compact JSON. The answer is read into `out` whatever the status; a body
// that is not JSON is not reported.
ApiDone apiDo(const state::Agent& share, std::string_view method, const std::string& path,
              const nlohmann::json* body = nullptr, nlohmann::ordered_json* out = nullptr,
              std::chrono::milliseconds limit = std::chrono::seconds(40),
              size_t answerCap = 32 << 20);

// The same by a route's row (base/wire): its method and its path.
template <class Ask, class Answer>
ApiDone apiDo(const state::Agent& share, const base::wire::Route<Ask, Answer>& route,
              const nlohmann::json* body = nullptr, nlohmann::ordered_json* out = nullptr,
              std::chrono::milliseconds limit = std::chrono::seconds(40),
              size_t answerCap = 32 << 20) {
  return apiDo(share, route.method, std::string(route.path), body, out, limit, answerCap);
}

// JSON indented by two spaces and a line end, on standard output.
void printJSON(const nlohmann::ordered_json& value);

// A document by its id (24 lower-case hex digits) or, resolved by the share,
// its title or folder/title; nothing when it is not found.
std::optional<docs::Doc> getDoc(const state::Agent& share, const std::string& ref);

}  // namespace qv::cli
