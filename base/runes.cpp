#include "base/runes.h"

#include <algorithm>
#include <iterator>

namespace base::runes {

namespace {

struct Range {
  char32_t lo, hi;
};

bool in(const Range* begin, const Range* end, char32_t cp) {
  auto it = std::upper_bound(begin, end, cp, [](char32_t c, const Range& r) { return c < r.lo; });
  return it != begin && cp <= std::prev(it)->hi;
}

// Combining marks and other characters that take no cell of their own.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},   {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and emoji drawn two cells wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

Rune decode(std::string_view s) {
  if (s.empty()) return {};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1, true};
  Rune bad{kReplacement, 1, false};
  size_t need;
  char32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() < need + 1) return bad;
  for (size_t i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return bad;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, need + 1, true};
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The controls a backslash and a letter write, both ways.
struct Control {
  char32_t cp;
  std::string_view escape;
};
constexpr Control kControls[] = {{'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"},
                                 {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"}};

}  // namespace

std::string_view escape(char32_t cp, std::string_view letters) {
  // Most characters of a written string need nothing: answer them first.
  if (cp >= 0x20 && cp != '"' && cp != '\\') return {};
  if (cp == '"') return "\\\"";
  if (cp == '\\') return "\\\\";
  for (const auto& c : kControls)
    if (c.cp == cp) return letters.find(c.escape[1]) == std::string_view::npos ? "" : c.escape;
  return {};
}

std::optional<char> unescape(char letter, std::string_view letters) {
  if (letter == '"' || letter == '\\') return letter;
  if (letters.find(letter) == std::string_view::npos) return std::nullopt;
  if (letter == '/') return letter;
  for (const auto& c : kControls)
    if (c.escape[1] == letter) return static_cast<char>(c.cp);
  return std::nullopt;
}

std::optional<char> octal_byte(std::string_view digits) {
  if (digits.size() < 3) return std::nullopt;
  unsigned v = 0;
  for (char d : digits.substr(0, 3)) {
    if (d < '0' || d > '7') return std::nullopt;
    v = v * 8 + static_cast<unsigned>(d - '0');
  }
  if (v > 0xff) return std::nullopt;
  return static_cast<char>(v);
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += decode(s.substr(i)).len) ++n;
  return n;
}

std::string_view prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) i += decode(s.substr(i)).len;
  return s.substr(0, i);
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s.substr(i));
    if (r.valid) {
      out.append(s.substr(i, r.len));
    } else {
      append(out, kReplacement);
    }
    i += r.len;
  }
  return out;
}

bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

std::string printable(std::string_view s, bool keepLines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s.substr(i));
    if (!r.valid) {
      append(out, kReplacement);
    } else if ((r.cp >= 0x20 && !(r.cp >= 0x7F && r.cp < 0xA0) && !is_bidi_control(r.cp)) ||
               (keepLines && (r.cp == '\n' || r.cp == '\t'))) {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

void drawable_in_place(std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {  // the common case: printable ASCII
      ++i;
      continue;
    }
    Rune r = decode(std::string_view(s).substr(i));
    const bool control = !r.valid || (r.cp < 0x20 && r.cp != '\t' && r.cp != '\n') ||
                         (r.cp >= 0x7F && r.cp < 0xA0) || is_bidi_control(r.cp);
    if (control) std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(i), r.len, '?');
    i += r.len;
  }
}

namespace {

// The end of the escape sequence whose introducer (after ESC, or the C1
// character itself, as `intro`) ends at `i`.
size_t sequence_end(std::string_view s, size_t i, char32_t intro) {
  auto stringEnd = [&](size_t j) {  // up to BEL, ST (ESC \ or U+009C) or the end
    while (j < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[j]);
      if (b == 7) return j + 1;
      if (b == 0x1B) return j + 1 < s.size() && s[j + 1] == '\\' ? j + 2 : j + 1;
      Rune r = decode(s.substr(j));
      if (r.valid && r.cp == 0x9C) return j + r.len;
      j += r.len;
    }
    return j;
  };
  switch (intro) {
    case '[':
    case 0x9B:  // control sequence: parameters, intermediates, one final byte
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
             static_cast<unsigned char>(s[i]) <= 0x3F)
        ++i;
      return i < s.size() && static_cast<unsigned char>(s[i]) >= 0x40 &&
                     static_cast<unsigned char>(s[i]) <= 0x7E
                 ? i + 1
                 : i;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
    case 0x9D:
    case 0x90:
    case 0x98:
    case 0x9E:
    case 0x9F:
      return stringEnd(i);
    default:
      return i;
  }
}

}  // namespace

std::string terminal_text(std::string_view s, bool keepLines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s.substr(i));
    if (!r.valid) {
      append(out, kReplacement);
      i += r.len;
      continue;
    }
    char32_t c = r.cp;
    if (c == 0x1B) {
      if (i + 1 >= s.size()) {
        out += ' ';
        ++i;
        continue;
      }
      unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next == '[' || next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
        i = sequence_end(s, i + 2, next);
        continue;
      }
      // Any other escape: intermediates, then one final byte.
      size_t j = i + 1;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
             static_cast<unsigned char>(s[j]) <= 0x2F)
        ++j;
      if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x30 &&
          static_cast<unsigned char>(s[j]) <= 0x7E)
        ++j;
      i = j;
      continue;
    }
    if (c == 0x9B || c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
      i = sequence_end(s, i + r.len, c);
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += keepLines && c == '\n' ? '\n' : ' ';
    } else if (is_bidi_control(c)) {
      // No width to keep: dropped.
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

bool is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s.substr(i));
    if (!r.valid) return false;
    i += r.len;
  }
  return true;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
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
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty()) {
    Rune r = decode(s);
    if (!r.valid || !is_space(r.cp)) break;
    s.remove_prefix(r.len);
  }
  return s;
}

std::string_view trim_right(std::string_view s) {
  // Walk forward so that invalid bytes are read as the decoder reads them.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s.substr(i));
    i += r.len;
    if (!r.valid || !is_space(r.cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_right(trim_left(s));
}

size_t indentation(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    Rune r = decode(s);
    if (!r.valid || !is_space(r.cp)) break;
    s.remove_prefix(r.len);
    ++n;
  }
  return n;
}

int width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (cp < 0x300) return 1;
  if (in(std::begin(kZero), std::end(kZero), cp)) return 0;
  if (in(std::begin(kWide), std::end(kWide), cp)) return 2;
  return 1;
}

}  // namespace base::runes
