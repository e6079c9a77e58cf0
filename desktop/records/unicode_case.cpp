/*
 * Tests and maps letter case with ICU: the test decodes the UTF-8 text one rune at a time and
 * stops at the first match, while the two mappings sanitize the bytes, convert to UTF-16, map the
 * whole string and convert back.
 */
#include "desktop/records/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/runes.h"

namespace desktop::records {

bool has_uppercase(std::string_view text) {
  while (!text.empty()) {
    base::runes::Rune r = base::runes::decode(text);
    if (u_isUUppercase(static_cast<UChar32>(r.cp))) return true;
    text.remove_prefix(r.len);
  }
  return false;
}

std::string unicode_lower(std::string_view text) {
  std::string clean = base::runes::sanitize(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "I" would become a dotless "ı".
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string clean = base::runes::sanitize(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace desktop::records
