// One cell of the terminal grid and one row of cells: the character, its
// colours as the program named them (resolved to RGB only when painting),
// its attribute flags, and the indices of its zero-width characters and its
// hyperlink in the terminal's tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace desktop::terminal {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Palette indices beyond the 256 indexed colours.
inline constexpr uint16_t kForeground = 256;
inline constexpr uint16_t kBackground = 257;
inline constexpr uint16_t kCursorColor = 258;
inline constexpr uint16_t kDimBlack = 259;  // ... 266 dim white
inline constexpr uint16_t kBrightForeground = 267;
inline constexpr uint16_t kDimForeground = 268;
inline constexpr uint16_t kPaletteSize = 269;

// A colour as the program gave it: a named colour (ANSI 0-15 from SGR
// 30-37/90-97, or one of the palette's special entries), an index of the
// 256-colour table (SGR 38;5;n), or a direct RGB value.
struct Color {
  enum class Kind : uint8_t { Named, Indexed, Direct };
  uint32_t bits = uint32_t(kForeground);

  static constexpr Color named(uint16_t n) { return Color{uint32_t(n)}; }
  static constexpr Color indexed(uint8_t i) { return Color{(1u << 24) | i}; }
  static constexpr Color direct(Rgb c) {
    return Color{(2u << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b};
  }
  Kind kind() const { return Kind(bits >> 24); }
  uint16_t index() const { return uint16_t(bits & 0xffff); }
  Rgb rgb() const { return {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// Attribute flags of a cell.
namespace flag {
inline constexpr uint16_t kInverse = 1 << 0;
inline constexpr uint16_t kBold = 1 << 1;
inline constexpr uint16_t kItalic = 1 << 2;
inline constexpr uint16_t kUnderline = 1 << 3;
inline constexpr uint16_t kWrapline = 1 << 4;  // set on a row's last cell when the row wraps
inline constexpr uint16_t kWideChar = 1 << 5;
inline constexpr uint16_t kWideCharSpacer = 1 << 6;
inline constexpr uint16_t kDim = 1 << 7;
inline constexpr uint16_t kHidden = 1 << 8;
inline constexpr uint16_t kStrikeout = 1 << 9;
inline constexpr uint16_t kLeadingWideCharSpacer = 1 << 10;
inline constexpr uint16_t kDoubleUnderline = 1 << 11;
inline constexpr uint16_t kUndercurl = 1 << 12;
inline constexpr uint16_t kDottedUnderline = 1 << 13;
inline constexpr uint16_t kDashedUnderline = 1 << 14;
inline constexpr uint16_t kAnyUnderline =
    kUnderline | kDoubleUnderline | kUndercurl | kDottedUnderline | kDashedUnderline;
inline constexpr uint16_t kSpacers = kWideCharSpacer | kLeadingWideCharSpacer;
}  // namespace flag

struct Cell {
  char32_t ch = 0;  // 0: never written (shows as a blank)
  Color fg = Color::named(kForeground);
  Color bg = Color::named(kBackground);
  uint16_t flags = 0;
  uint16_t zerowidth = 0;  // 1-based index into the terminal's zero-width table
  uint32_t link = 0;       // 1-based index into the terminal's hyperlink table
  // SGR 58's underline colour; the default foreground: the text's own
  // colour (58 cannot name the default foreground, so it means none).
  Color underline = Color::named(kForeground);

  char32_t display_char() const { return ch == 0 ? U' ' : ch; }
  bool is_spacer() const { return (flags & flag::kSpacers) != 0; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A row's size (DECDWL, DECDHL): its cells drawn twice as wide, and for
// the double height its top or bottom half.
enum class LineSize : uint8_t { Normal, DoubleWidth, DoubleTop, DoubleBottom };

struct Row {
  std::vector<Cell> cells;
  bool wrapped = false;  // the text goes on in the next row (a soft wrap)
  LineSize size = LineSize::Normal;
  // Cells from here on are all Cell{}: clearing a recycled row costs what
  // was written to it, not its width.
  uint32_t occ = 0;
  void touch(size_t end) { occ = std::max(occ, uint32_t(std::min(end, cells.size()))); }
};

}  // namespace desktop::terminal
