/*
 * Both rules are stateless: one escapes typed text byte by byte, the other splits a listing line
 * at its first white space and names a command only when the whole first field is the wanted pid.
 */
#include "desktop/terminal/view/text_rules.h"

#include <charconv>

#include "base/runes.h"
#include "desktop/records/unicode_case.h"

namespace desktop::terminal {

std::string find_pattern(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
  std::string out = records::has_uppercase(text) ? "" : "(?i)";
  for (char c : text) {
    // Each special character is ASCII, so no byte of a multi-byte UTF-8 character matches; "a.b"
    // becomes "(?i)a\.b".
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> listing_name(std::string_view line, uint32_t pid) {
  line = base::runes::trim(line);
  // The first field ends at the first white-space character.
  size_t at = 0;
  // Outlives the loop because its length is needed to step over the separator.
  base::runes::Rune space;
  while (at < line.size()) {
    space = base::runes::decode(line.substr(at));
    if (base::runes::is_space(space.cp)) break;
    at += space.len;
  }
  if (at >= line.size()) return std::nullopt;
  std::string_view field = line.substr(0, at);
  // from_chars accepts no plus sign.
  if (field.starts_with('+')) field.remove_prefix(1);
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  // The end check rejects "42x"; a number too large for 32 bits sets ec.
  if (field.empty() || ec != std::errc() || end != field.data() + field.size() || n != pid)
    return std::nullopt;
  std::string_view rest = base::runes::trim(line.substr(at + space.len));
  if (size_t slash = rest.rfind('/'); slash != std::string_view::npos)
    rest.remove_prefix(slash + 1);
  while (rest.starts_with('-')) rest.remove_prefix(1);
  // Nothing remains of a path ending in "/" or a name of dashes alone.
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace desktop::terminal
