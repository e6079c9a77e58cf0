#include "desktop/vault/md/text_rules.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/runes.h"

namespace desktop::vault {

bool is_space(char32_t cp) {
  return base::runes::is_space(cp);
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string_view trim_end(std::string_view s) {
  // An ASCII byte is always a character of its own, so a text that ends in
  // one after ASCII white space is trimmed from its end; any other end needs
  // the walk from the start that reads bad bytes as the decoder does.
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) < 0x80 &&
         base::runes::is_space(static_cast<unsigned char>(s[n - 1])))
    --n;
  if (n == 0 || static_cast<unsigned char>(s[n - 1]) < 0x80) return s.substr(0, n);
  return base::runes::trim_right(s);
}
std::string_view trim(std::string_view s) {
  return trim_end(base::runes::trim_left(s));
}
std::string_view trim_start(std::string_view s) {
  return base::runes::trim_left(s);
}

namespace {

std::string icu_case(std::string_view s, bool upper) {
  std::string clean = base::runes::sanitize(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  if (upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    // A run of non-ASCII text goes to ICU whole (case rules can look at
    // neighbours, such as the final sigma).
    size_t j = i;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) >= 0x80)) ++j;
    out += icu_case(s.substr(i, j - i), false);
    i = j;
  }
  return out;
}

std::string capitalize_first(std::string_view s) {
  if (s.empty()) return {};
  base::runes::Rune r = base::runes::decode(s);
  return icu_case(s.substr(0, r.len), true) + std::string(s.substr(r.len));
}

}  // namespace desktop::vault
