#include "qv/api/sub_routes.h"

namespace qv::api {

const std::string& PathParams::get(std::string_view name) const {
  static const std::string kNone;
  for (const auto& [k, v] : values_)
    if (k == name) return v;
  return kNone;
}

bool PathParams::has(std::string_view name) const {
  for (const auto& [k, v] : values_)
    if (k == name) return true;
  return false;
}

void PathParams::set(std::string_view name, std::string value) {
  for (auto& [k, v] : values_)
    if (k == name) {
      v = std::move(value);
      return;
    }
  values_.emplace_back(std::string(name), std::move(value));
}

bool MatchPath(std::string_view pattern, std::string_view path, PathParams& params) {
  params.clear();
  size_t p = 0, at = 0;
  while (p < pattern.size()) {
    if (pattern[p] != '{') {
      if (at >= path.size() || path[at] != pattern[p]) return false;
      ++p, ++at;
      continue;
    }
    size_t close = pattern.find('}', p);
    if (close == std::string_view::npos) return false;
    std::string_view name = pattern.substr(p + 1, close - p - 1);
    p = close + 1;
    if (name.ends_with("...")) {
      if (p != pattern.size()) return false;
      params.set(name.substr(0, name.size() - 3), std::string(path.substr(at)));
      return true;
    }
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end == at) return false;
    params.set(name, std::string(path.substr(at, end - at)));
    at = end;
  }
  return at == path.size();
}

void WriteMiss(ResponseWriter& w, const RouteLookup& miss) {
  if (miss.status == 405 && !miss.allow.empty()) w.header().set("allow", miss.allow);
  writeError(w, miss.status, miss.message());
}

}  // namespace qv::api
