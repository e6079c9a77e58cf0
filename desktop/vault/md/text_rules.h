// The character rules the note readers share: Unicode white space, letters
// and digits, full lower and upper case. Lower-casing keeps ASCII text off
// ICU, since search lower-cases every note on every keystroke.
#pragma once

#include <string>
#include <string_view>

namespace desktop::vault {

// Unicode White_Space.
bool is_space(char32_t cp);
// Alphabetic or numeric by Unicode's properties.
bool is_alnum(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The full lower-case mapping; invalid UTF-8 bytes read as U+FFFD.
std::string lower(std::string_view s);
// The first character upper-cased by the full mapping, the rest unchanged.
std::string capitalize_first(std::string_view s);
// The lines of a text: split at "\n", a "\r" before it dropped, no empty
// line after a final "\n", none at all for an empty text.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t i = 0, n = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    std::string_view line = text.substr(i, nl == std::string_view::npos ? text.npos : nl - i);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(n++, line);
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
}

}  // namespace desktop::vault
