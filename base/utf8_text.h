// Text measured in characters (Unicode code points) rather than bytes, for
// limits on texts that come from outside: a byte that does not start a valid
// UTF-8 sequence counts as one character of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The length in bytes of the character that begins at s[i]: that of a valid
// UTF-8 sequence (1 to 4), or 1 for a byte that begins none.
size_t utf8_char_len(std::string_view s, size_t i);

// The number of characters in s.
int64_t utf8_count(std::string_view s);

// The number of bytes that the first n characters of s take (all of s when it
// has fewer); never cuts a character.
size_t utf8_prefix(std::string_view s, int64_t n);

// s with every byte that begins no valid sequence replaced by U+FFFD.
std::string utf8_valid(std::string_view s);

// Whether s is valid UTF-8 throughout.
bool utf8_is_valid(std::string_view s);

// s without Unicode white space at either end.
std::string_view trim_space(std::string_view s);

// Empty, or white space alone.
inline bool is_blank(std::string_view s) {
  return trim_space(s).empty();
}

// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// s in double quotes for a message: quotes, backslashes, \n, \r and \t
// escaped with a backslash, other control bytes as \xNN, the rest as is.
std::string quoted(std::string_view s);

}  // namespace base
