// JSON text written by the orchestration's files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qv::orch {

// Compact JSON that never throws on broken UTF-8 (it is replaced).
template <class J>
std::string dumpJSON(const J& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv::orch
