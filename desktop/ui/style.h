// Styles of elements: the flexbox subset the layout understands and the
// visual properties the painter draws. Lengths are pixels, rems (of the
// window's rem size) or fractions of the parent's inner size.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/color.h"
#include "desktop/ui/geometry.h"

namespace desktop::ui {

struct Length {
  enum class Kind { Auto, Px, Rems, Fraction };
  Kind kind = Kind::Auto;
  float value = 0;
  friend bool operator==(const Length&, const Length&) = default;
  bool is_auto() const { return kind == Kind::Auto; }
};

inline Length px(float v) {
  return {Length::Kind::Px, v};
}
inline Length rems(float v) {
  return {Length::Kind::Rems, v};
}
// A fraction of the parent's inner size (0.5 is half).
inline Length relative(float v) {
  return {Length::Kind::Fraction, v};
}
inline Length full() {
  return relative(1);
}
inline Length auto_length() {
  return {};
}

enum class Display { Flex, None };
enum class FlexDirection { Row, Column };
enum class Position { Relative, Absolute };
enum class Align { Start, End, Center, Stretch };
enum class Justify { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow { Visible, Hidden, Scroll };
enum class Cursor { Arrow, Pointer, Text, ResizeColumn, ResizeRow, Grab };
enum class FontStyle { Normal, Italic };
enum class WhiteSpace { Normal, NoWrap };
enum class TextAlign { Left, Center, Right };

struct Font {
  std::string family;
  std::vector<std::string> fallbacks;
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const Font&, const Font&) = default;
};

// Text properties that flow from an element to the text inside it; unset
// fields inherit.
struct TextStyleRefinement {
  std::optional<Hsla> color;
  std::optional<std::string> font_family;
  std::optional<std::vector<std::string>> font_fallbacks;
  std::optional<Length> font_size;
  std::optional<float> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<Length> line_height;  // Fraction = factor of the font size
  std::optional<WhiteSpace> white_space;
  std::optional<bool> truncate;  // one line, cut with an ellipsis
  std::optional<TextAlign> align;
  std::optional<bool> underline;
  std::optional<bool> strikethrough;
};

struct TextStyle {
  Hsla color = black();
  Font font{"sans-serif", {}, 400, FontStyle::Normal};
  float font_size = 14;      // px
  float line_height = 1.3f;  // factor of the font size
  WhiteSpace white_space = WhiteSpace::Normal;
  bool truncate = false;
  TextAlign align = TextAlign::Left;
  bool underline = false;
  bool strikethrough = false;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;

  float line_height_px() const { return font_size * line_height; }
  void refine(const TextStyleRefinement& r, float rem, float parent_font_size);
};

struct BoxShadow {
  Hsla color;
  Point offset;
  float blur = 0;
  float spread = 0;
};

struct Style {
  // Layout.
  Display display = Display::Flex;
  FlexDirection direction = FlexDirection::Row;
  Position position = Position::Relative;
  EdgesOf<Length> inset;  // Absolute: distances from the parent's padding box
  Length width, height;
  Length min_width, min_height;  // Auto: 0
  Length max_width, max_height;  // Auto: none
  EdgesOf<Length> margin;
  EdgesOf<Length> padding;
  Length gap_x, gap_y;  // between items along rows / columns
  float grow = 0;
  float shrink = 1;
  Length basis;
  // Takes the width it is given: grows along a row (as grow 1) as it
  // stretches across a column, without growing down a column.
  bool fill_width = false;
  Align align_items = Align::Stretch;
  std::optional<Align> align_self;
  Justify justify = Justify::Start;
  // Rows only: items keep their own widths and go on to a new line when
  // the next would not fit (lines gap_y apart); no growing or shrinking.
  bool wrap = false;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;

  // Paint.
  std::optional<Hsla> background;
  Edges border_widths;
  Hsla border_color = transparent_black();
  bool dashed_border = false;
  Corners corner_radii;
  std::vector<BoxShadow> shadows;
  float opacity = 1;
  // Laid out and measured like any element, but neither painted nor hit
  // (nor are its children): a strip's hidden items keep their widths.
  bool invisible = false;
  std::optional<Cursor> cursor;
  std::optional<float> rem_size;  // overrides the rem size inside
  TextStyleRefinement text;
};

// Visual changes while hovered or pressed.
struct StyleRefinement {
  std::optional<Hsla> background;
  std::optional<Hsla> border_color;
  std::optional<Hsla> text_color;
  std::optional<float> opacity;
};

// Resolves a length against a parent size (nullopt: indefinite) and a rem.
inline std::optional<float> resolve(const Length& l, std::optional<float> parent, float rem) {
  switch (l.kind) {
    case Length::Kind::Auto:
      return std::nullopt;
    case Length::Kind::Px:
      return l.value;
    case Length::Kind::Rems:
      return l.value * rem;
    case Length::Kind::Fraction:
      if (!parent) return std::nullopt;
      return l.value * *parent;
  }
  return std::nullopt;
}

}  // namespace desktop::ui
