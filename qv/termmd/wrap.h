// Inline text as styled spans, cut into words and laid into lines.
#pragma once

#include <string>
#include <vector>

namespace qv::termmd {

// The escape sequences of the styles.
namespace sgr {
inline constexpr const char* reset = "\033[0m";
inline constexpr const char* bold = "\033[1m";
inline constexpr const char* dim = "\033[2m";
inline constexpr const char* italic = "\033[3m";
inline constexpr const char* underline = "\033[4m";
inline constexpr const char* strike = "\033[9m";
inline constexpr const char* yellow = "\033[33m";
inline constexpr const char* cyan = "\033[36m";
}  // namespace sgr

// A run of inline text in one style: `on` switches the style on (empty for
// plain text); a code span is never split at its spaces.
struct Span {
  std::string text;
  std::string on;
  bool code = false;
};

// `text` in the style `on` (with colour), else `text` alone; an empty style
// or text gives the text as it is.
std::string paint(bool color, const std::string& on, const std::string& text);

// Lays the spans into lines of at most max(width, 10) columns (a wider word
// stands alone); the first line gets `first` in front, every later one
// `rest`. No words give one line holding the first prefix.
std::vector<std::string> wrap(const std::vector<Span>& spans, int width, bool color,
                              const std::string& first, const std::string& rest);

// The spans on one line, however wide.
std::string oneLine(const std::vector<Span>& spans, bool color);

}  // namespace qv::termmd
