#include "qv/api/wire_routes.h"

namespace qv::api::wire_detail {

nlohmann::json WholeBody(const Request& r) {
  return nlohmann::json::parse(r.body, nullptr, false);
}

void BadBody(ResponseWriter& w, const Request&) {
  writeError(w, 400, "bad request body");
}

}  // namespace qv::api::wire_detail
