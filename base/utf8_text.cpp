#include "base/utf8_text.h"

#include <cstdio>

#include "base/runes.h"

namespace base {

size_t utf8_char_len(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
  return runes::decode(s.substr(i)).len;
}

int64_t utf8_count(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); i += utf8_char_len(s, i)) ++n;
  return n;
}

size_t utf8_prefix(std::string_view s, int64_t n) {
  return n <= 0 ? 0 : runes::prefix(s, static_cast<size_t>(n)).size();
}

bool utf8_is_valid(std::string_view s) {
  return runes::is_valid(s);
}

std::string utf8_valid(std::string_view s) {
  return runes::sanitize(s);
}

std::string_view trim_space(std::string_view s) {
  return runes::trim(s);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (auto e = runes::escape(c, "nrt"); !e.empty()) {
      out += e;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace base
