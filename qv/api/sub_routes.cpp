#include "qv/api/sub_routes.h"

#include <algorithm>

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

namespace {

// The share's ids: 24 lower-case hexadecimal digits.
bool hex24(std::string_view s) {
  if (s.size() != 24) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool MatchPath(std::string_view pattern, std::string_view path, PathParams& params) {
  params.clear();
  size_t p = 0, at = 0;
  while (p < pattern.size()) {
    if (pattern[p] != '{') {
      // The literal run up to the next parameter, as one comparison.
      size_t run = std::min(pattern.find('{', p), pattern.size()) - p;
      if (path.substr(at, run) != pattern.substr(p, run)) return false;
      p += run, at += run;
      continue;
    }
    size_t close = pattern.find('}', p);
    if (close == std::string_view::npos) return false;
    std::string_view name = pattern.substr(p + 1, close - p - 1);
    p = close + 1;
    std::string_view kind;
    if (auto colon = name.find(':'); colon != std::string_view::npos) {
      kind = name.substr(colon + 1);
      name = name.substr(0, colon);
      if (kind != "hex24") return false;
    }
    if (name.ends_with("...")) {
      if (p != pattern.size() || !kind.empty()) return false;
      params.set(name.substr(0, name.size() - 3), std::string(path.substr(at)));
      return true;
    }
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view value = path.substr(at, end - at);
    if (value.empty() || (!kind.empty() && !hex24(value))) return false;
    params.set(name, std::string(value));
    at = end;
  }
  return at == path.size();
}

void WriteMiss(ResponseWriter& w, const RouteLookup& miss) {
  if (miss.status == 405 && !miss.allow.empty()) w.header().set("allow", miss.allow);
  writeError(w, miss.status, miss.message());
}

}  // namespace qv::api
