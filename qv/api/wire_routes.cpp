#include "qv/api/wire_routes.h"

namespace qv::api {

void PlainMiss(ResponseWriter& w, const RouteLookup&) {
  writeError(w, 405, kMethodNotAllowed);
}

namespace wire_detail {

nlohmann::json WholeBody(const Request& r) {
  return ParseBody(r.body);
}

void BadBody(ResponseWriter& w, const Request&) {
  writeError(w, 400, "bad request body");
}

}  // namespace wire_detail
}  // namespace qv::api
