// The calls with which verbs reach the running share on its loopback port,
// with the share's token; every failure is an answer, never an exception.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wire/route_row.h"
#include "qv/state/state.h"

namespace qv::cli {

// Each request's overall limit: connection, headers and body.
inline constexpr int kApiLimitMs = 5000;

// A request without a body. With `out`, the answer's body is read into it as
// one JSON value whatever the status, and a body that is not JSON gives false.
// True when the status is 2xx (and the body, when asked for, decoded).
bool api(const state::Agent& share, std::string_view method, const std::string& path,
         nlohmann::json* out = nullptr);

// The same request's JSON answer, or why there is none: no answer (too
// large an answer among them), a status outside 2xx, or a body that is not
// JSON.
base::Result<nlohmann::json> apiValue(const state::Agent& share, std::string_view method,
                                      const std::string& path);

struct ApiAnswer {
  bool ok = false;        // a 2xx answer
  bool answered = false;  // the share knew the route (any status but 404)
};

// A request with a JSON body (and a line end; empty when `body` is null).
// 404 means an older share without the route: not answered, body not read.
ApiAnswer apiJSON(const state::Agent& share, std::string_view method, const std::string& path,
                  const nlohmann::json* body = nullptr, nlohmann::json* out = nullptr);

// The requests above by a route's row (base/wire): its method and its path.
template <class Ask, class Answer>
bool api(const state::Agent& share, const base::wire::Route<Ask, Answer>& route,
         nlohmann::json* out = nullptr) {
  return api(share, route.method, std::string(route.path), out);
}
template <class Ask, class Answer>
ApiAnswer apiJSON(const state::Agent& share, const base::wire::Route<Ask, Answer>& route,
                  const nlohmann::json* body = nullptr, nlohmann::json* out = nullptr) {
  return apiJSON(share, route.method, std::string(route.path), body, out);
}

}  // namespace qv::cli
