#include "qv/docs/frontmatter.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "base/runes.h"

namespace qv::docs {

std::optional<Frontmatter> splitFrontmatter(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("---\n")) return std::nullopt;
  size_t at = 4;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (text.substr(at, end - at) == "---") {
      if (at == 4) return std::nullopt;
      size_t after = nl == std::string_view::npos ? text.size() : nl + 1;
      return Frontmatter{std::string(text.substr(4, at - 4)),
                         std::string(text.substr(at, after - at)), std::string(text.substr(after))};
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

std::string yamlValue(std::string_view value) {
  static const RE2 shape(R"(^[\pL\pN_][\pL\pN ._-]*$)");
  static const RE2 letter(R"(\pL)");
  static const char* const words[] = {"n", "y", "no", "on", "off", "yes", "null", "true", "false"};
  std::string lower = foldCase(value);
  bool bare = true;
  for (auto* w : words)
    if (lower == w) bare = false;
  if (bare)
    bare = RE2::PartialMatch(value, letter) && RE2::FullMatch(value, shape) &&
           base::runes::trim(value).size() == value.size();
  if (bare) return std::string(value);
  return nlohmann::json(std::string(value))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string qvLines(std::string_view paneKey, const Meta& m) {
  std::string out = "qv-id: " + yamlValue(m.ID) + "\n";
  if (!paneKey.empty()) out += "qv-key: " + yamlValue(paneKey) + "\n";
  if (!m.Session.empty()) out += "qv-session: " + yamlValue(m.Session) + "\n";
  if (!m.WindowName.empty())
    out += "qv-window: " + yamlValue(m.WindowName) + "\n";
  else if (m.Window)
    out += "qv-window: " + std::to_string(*m.Window) + "\n";
  if (m.Pane) out += "qv-pane: " + std::to_string(*m.Pane) + "\n";
  return out;
}

std::string withFrontmatter(std::string_view text, std::string_view paneKey, const Meta& m) {
  if (auto fm = splitFrontmatter(text)) {
    auto [kept, values] = cutQvKeys(fm->head);
    return "---\n" + qvLines(paneKey, m) + kept + fm->closing + fm->body;
  }
  return "---\n" + qvLines(paneKey, m) + "---\n" + std::string(text);
}

std::string_view qvKeyOf(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view key = line.substr(0, colon);
  for (auto k : kQvKeys)
    if (key == k) return k;
  return {};
}

std::pair<std::string, QvValues> cutQvKeys(std::string_view head) {
  std::string kept;
  QvValues values;
  size_t at = 0;
  while (at < head.size()) {
    size_t nl = head.find('\n', at);
    size_t end = nl == std::string_view::npos ? head.size() : nl + 1;
    std::string_view line = head.substr(at, end - at);
    at = end;
    std::string_view key = qvKeyOf(line);
    if (key.empty()) {
      kept += line;
      continue;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string value(base::runes::trim(line.substr(key.size() + 1)));
    if (value.starts_with('"')) {
      auto j = nlohmann::json::parse(value, nullptr, false);
      if (j.is_string()) value = j.get<std::string>();
    }
    values[std::string(key)] = value;
  }
  return {kept, values};
}

std::pair<std::string, QvValues> stripFrontmatter(std::string_view text) {
  auto fm = splitFrontmatter(text);
  if (!fm) return {std::string(text), {}};
  auto [kept, values] = cutQvKeys(fm->head);
  if (values.empty()) return {std::string(text), {}};
  if (kept.empty()) return {fm->body, values};
  return {"---\n" + kept + fm->closing + fm->body, values};
}

QvValues qvValuesOf(std::string_view start) {
  auto fm = splitFrontmatter(start);
  if (!fm) return {};
  return cutQvKeys(fm->head).second;
}

}  // namespace qv::docs
