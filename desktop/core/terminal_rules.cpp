#include "desktop/core/terminal_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/runes.h"
#include "desktop/records/unicode_case.h"

namespace desktop::core {

std::string find_pattern(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
  std::string out = records::has_uppercase(text) ? "" : "(?i)";
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Rgb scheme_selection_color(const std::map<std::string, Rgb>& colours) {
  if (auto it = colours.find("Selection Color"); it != colours.end()) return it->second;
  auto get = [&](const char* key, Rgb fallback) {
    auto it = colours.find(key);
    return it == colours.end() ? fallback : it->second;
  };
  Rgb bg = get("Background Color", Rgb{0, 0, 0});
  Rgb fg = get("Foreground Color", Rgb{255, 255, 255});
  auto mix = [](uint8_t b, uint8_t f) {
    double v = std::round(b + (static_cast<double>(f) - b) * 0.25);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return Rgb{mix(bg.r, fg.r), mix(bg.g, fg.g), mix(bg.b, fg.b)};
}

std::optional<std::string> listing_name(std::string_view line, uint32_t pid) {
  line = base::runes::trim(line);
  // The first field ends at the first white-space character.
  size_t at = 0;
  base::runes::Rune space;
  while (at < line.size()) {
    space = base::runes::decode(line.substr(at));
    if (base::runes::is_space(space.cp)) break;
    at += space.len;
  }
  if (at >= line.size()) return std::nullopt;
  std::string_view field = line.substr(0, at);
  if (field.starts_with('+')) field.remove_prefix(1);
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size() || n != pid)
    return std::nullopt;
  std::string_view rest = base::runes::trim(line.substr(at + space.len));
  if (size_t slash = rest.rfind('/'); slash != std::string_view::npos)
    rest.remove_prefix(slash + 1);
  while (rest.starts_with('-')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace desktop::core
