#include "base/runes.h"
#include "qv/termmd/termmd.h"

namespace qv::termmd {
namespace {

struct Range {
  char32_t lo, hi;
};

// Columns of one character; the table keeps to the ranges terminals agree on.
constexpr Range kZero[] = {{0x200D, 0x200D}, {0x0300, 0x036F}, {0xFE00, 0xFE0F}};
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

int runeWidth(char32_t c) {
  for (auto r : kZero)
    if (c >= r.lo && c <= r.hi) return 0;
  for (auto r : kWide)
    if (c >= r.lo && c <= r.hi) return 2;
  return 1;
}

}  // namespace

int Width(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\033') {
      if (i + 1 >= s.size()) return w;
      if (s[i + 1] == '[') {
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        if (j >= s.size()) return w;
        i = j + 1;
      } else if (s[i + 1] == ']') {
        size_t j = i + 2;
        while (j < s.size() && s[j] != '\a' &&
               !(s[j] == '\033' && j + 1 < s.size() && s[j + 1] == '\\'))
          ++j;
        if (j >= s.size()) return w;
        i = j + (s[j] == '\a' ? 1 : 2);
      } else {
        return w;
      }
      continue;
    }
    auto r = base::runes::decode(s.substr(i));
    w += r.valid ? runeWidth(r.cp) : 1;
    i += r.len;
  }
  return w;
}

}  // namespace qv::termmd
