#include "base/utf8_text.h"

namespace base {

namespace {

bool cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The code point of a valid sequence of len bytes at p (validity checked by the caller).
uint32_t decode(const unsigned char* p, size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
  }
}

bool is_space(uint32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

size_t utf8_char_len(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 1;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return 1;
    if (c == 0xE0 && p[1] < 0xA0) return 1;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 1;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 1;
    if (c == 0xF0 && p[1] < 0x90) return 1;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 1;  // beyond U+10FFFF
    return 4;
  }
  return 1;
}

int64_t utf8_count(std::string_view s) {
  int64_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += utf8_char_len(s, i);
    }
    ++n;
  }
  return n;
}

size_t utf8_prefix(std::string_view s, int64_t n) {
  size_t i = 0;
  for (int64_t k = 0; k < n && i < s.size(); ++k) i += utf8_char_len(s, i);
  return i;
}

bool utf8_is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = utf8_char_len(s, i);
    if (len == 1) return false;
    i += len;
  }
  return true;
}

std::string utf8_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : utf8_char_len(s, i);
    if (len == 1 && c >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string_view trim_space(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t b = 0;
  while (b < s.size()) {
    size_t len = utf8_char_len(s, b);
    if (len == 1 && p[b] >= 0x80) break;
    if (!is_space(decode(p + b, len))) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    size_t st = e - 1;
    while (st > b && e - st < 4 && cont(p[st])) --st;
    size_t len = utf8_char_len(s, st);
    if (st + len != e) {
      st = e - 1;  // not a whole sequence: the last byte stands alone
      len = 1;
    }
    if (len == 1 && p[st] >= 0x80) break;
    if (!is_space(decode(p + st, len))) break;
    e = st;
  }
  return s.substr(b, e - b);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace base
