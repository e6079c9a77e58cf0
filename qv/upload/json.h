// The upload service's JSON answers (writeJSON): "no-store", compact, HTML-sensitive
// characters escaped, a line feed; refusals as {"error": message}.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "qv/api/http.h"

namespace qv::upload {

void answer(api::ResponseWriter& w, int status, const nlohmann::ordered_json& v);
void refuse(api::ResponseWriter& w, int status, std::string_view message);

}  // namespace qv::upload
