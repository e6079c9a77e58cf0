// The text system over Qt: fonts by family with fallbacks, advances, lines
// shaped from runs, wrapped blocks for text elements (cached between
// frames), and fonts registered from constant memory blocks. Offsets are
// UTF-8 byte offsets into the text given.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/ui/style.h"

namespace desktop::ui {

class PaintContext;

struct FontRun {
  size_t length = 0;  // bytes
  Font font;
  Hsla color;
  std::optional<Hsla> background;
  bool underline = false;
  bool strikethrough = false;
  std::optional<Hsla> underline_color;
  bool wavy = false;
};

struct LineMetrics {
  float ascent = 0;
  float descent = 0;
  float height = 0;  // ascent + descent + leading
};

// One line of shaped text; painted at its baseline-left origin.
class ShapedLine {
 public:
  virtual ~ShapedLine() = default;
  virtual float width() const = 0;
  virtual size_t length() const = 0;  // bytes
  // The byte offset whose caret position is nearest to x.
  virtual size_t index_for_x(float x) const = 0;
  virtual float x_for_index(size_t index) const = 0;
  virtual void paint(PaintContext& cx, Point origin, float line_height) const = 0;
};

// A block of text wrapped to a width (or one line), for text elements.
class TextBlock {
 public:
  virtual ~TextBlock() = default;
  virtual Size size() const = 0;
  virtual size_t line_count() const = 0;
  virtual void paint(PaintContext& cx, Bounds bounds) const = 0;
  // Hit testing of the block as painted in `bounds` (window coordinates):
  // the byte offset of the character under a point (none off the text) and
  // the middle of the character at a byte offset (none past the end).
  virtual std::optional<size_t> char_at(Bounds bounds, Point p) const = 0;
  virtual std::optional<Point> char_middle(Bounds bounds, size_t index) const = 0;
  // The caret offset nearest a point: the line at its height (the first or
  // last beyond them), the nearest place in it.
  virtual size_t caret_at(Bounds bounds, Point p) const = 0;
  // Fills the boxes of the bytes from..to in each line they cover.
  virtual void paint_selection(PaintContext& cx, Bounds bounds, size_t from, size_t to,
                               Hsla color) const = 0;
};

class TextSystem {
 public:
  // The process's text system (UI thread).
  static TextSystem& get();

  LineMetrics metrics(const Font& font, float size);
  float advance(const Font& font, float size, char32_t ch);
  // `forced_advance` places every glyph at that step (monospace grids).
  std::shared_ptr<ShapedLine> shape_line(std::string_view text, float size,
                                         const std::vector<FontRun>& runs,
                                         std::optional<float> forced_advance = std::nullopt);
  // Wrapped at `wrap_width` unless the style keeps one line; cached.
  std::shared_ptr<const TextBlock> block(const std::string& text, const TextStyle& style,
                                         const std::vector<FontRun>& runs,
                                         std::optional<float> wrap_width);
  // Registers fonts from memory blocks that stay valid for the process; an
  // error names the first block that was refused.
  base::Status register_fonts(const std::vector<std::span<const unsigned char>>& blocks);
  std::vector<std::string> families();
  // The families that draw Latin text at a fixed pitch (their own letters,
  // digits and punctuation all one advance; a font of symbols alone is
  // none), one name a family: a family several foundries make ("C059
  // [urw]", "C059 [UKWN]") once.
  std::vector<std::string> fixed_pitch_families();
  // Whether some installed or registered font writes Korean (Hangul).
  bool has_hangul_font();
  // Text asked for in `family` is drawn in `targets` when no installed or
  // registered font has that family.
  void alias_family(const std::string& family, const std::vector<std::string>& targets);

  // Drops cached blocks not used for a while (called once per frame).
  void end_frame();
  size_t cached_blocks() const;

 private:
  TextSystem();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop::ui
