#include "desktop/terminal/view/grid_element.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/runes.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/view/cell_glyphs.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/input_handler.h"
#include "desktop/ui/key_bytes.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"

namespace desktop::terminal {

using ui::Bounds;
using ui::Hsla;

namespace {

Hsla hsla(Rgb c, float alpha = 1) {
  return ui::to_hsla(ui::Rgba{c.r / 255.f, c.g / 255.f, c.b / 255.f, alpha});
}

Rgb dimmed(Rgb c) {
  return {uint8_t(c.r * 2 / 3), uint8_t(c.g * 2 / 3), uint8_t(c.b * 2 / 3)};
}

struct DisplayCell {
  std::u32string zerowidth;
  uint32_t column = 0;
  char32_t ch = U' ';
  uint16_t flags = 0;
  Rgb fg, bg;
  Rgb underline;  // its underlines' colour: SGR 58's, else the text's
};

struct CellRun {
  std::string text;
  uint32_t first_column = 0;
  uint32_t cells = 0;
  uint16_t flags = 0;
  bool plain = false;
  Rgb color;
  Rgb underline;
};

constexpr uint16_t kRunMask =
    flag::kBold | flag::kItalic | flag::kDim | flag::kAnyUnderline | flag::kStrikeout;

// Shaped lines of the last frames, so that a screen that did not change
// shapes nothing.
class ShapeCache {
 public:
  std::shared_ptr<ui::ShapedLine> get(const std::string& text, const ui::Font& font, float size,
                                      Rgb color, std::optional<float> advance, float alpha = 1) {
    // The text, then the look in a few bytes (the family is the same for
    // every line of a frame, but a change of settings must miss).
    std::string key;
    key.reserve(text.size() + font.family.size() + 16);
    key = text;
    key.push_back('\0');
    key += font.family;
    key.push_back(font.weight > 500 ? 'b' : 'n');
    key.push_back(font.style == ui::FontStyle::Italic ? 'i' : 'r');
    float a = advance.value_or(-1);
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(reinterpret_cast<const char*>(&a), sizeof a);
    key.push_back(char(color.r));
    key.push_back(char(color.g));
    key.push_back(char(color.b));
    key.append(reinterpret_cast<const char*>(&alpha), sizeof alpha);
    auto it = lines_.find(key);
    if (it != lines_.end()) {
      it->second.frame = frame_;
      return it->second.line;
    }
    ui::FontRun run;
    run.length = text.size();
    run.font = font;
    run.color = hsla(color, alpha);
    auto line = ui::TextSystem::get().shape_line(text, size, {run}, advance);
    lines_.emplace(std::move(key), Entry{line, frame_});
    return line;
  }
  void end_frame() {
    ++frame_;
    if (lines_.size() < 4096) return;
    for (auto it = lines_.begin(); it != lines_.end();)
      it = frame_ - it->second.frame > 2 ? lines_.erase(it) : std::next(it);
  }

 private:
  struct Entry {
    std::shared_ptr<ui::ShapedLine> line;
    uint64_t frame;
  };
  std::unordered_map<std::string, Entry> lines_;
  uint64_t frame_ = 0;
};

ShapeCache& shape_cache() {
  static ShapeCache cache;  // the UI thread's
  return cache;
}

// The window's text input while the view has the focus: typed text and the
// input method's composition go to the view.
class TerminalInput final : public ui::InputHandler {
 public:
  TerminalInput(ui::App* app, ui::WeakEntity<TerminalView> view, std::optional<std::string> marked,
                std::optional<Bounds> cursor)
      : app_(app), view_(std::move(view)), marked_(std::move(marked)), cursor_(cursor) {}
  std::string text() const override { return marked_.value_or(""); }
  ui::TextRange selected_range() const override {
    size_t n = marked_ ? marked_->size() : 0;
    return {n, n};
  }
  std::optional<ui::TextRange> marked_range() const override {
    if (!marked_) return std::nullopt;
    return ui::TextRange{0, marked_->size()};
  }
  void replace_text_in_range(std::optional<ui::TextRange>, std::string_view text) override {
    marked_.reset();
    std::string t(text);
    view_.update(*app_,
                 [&](TerminalView& v, ui::Context<TerminalView>& cx) { v.commit_text(t, cx); });
  }
  void replace_and_mark_text_in_range(std::optional<ui::TextRange>, std::string_view text,
                                      std::optional<ui::TextRange>) override {
    marked_ = text.empty() ? std::nullopt : std::optional<std::string>(text);
    std::string t(text);
    view_.update(*app_,
                 [&](TerminalView& v, ui::Context<TerminalView>& cx) { v.set_marked_text(t, cx); });
  }
  void unmark_text() override {
    marked_.reset();
    view_.update(
        *app_, [&](TerminalView& v, ui::Context<TerminalView>& cx) { v.set_marked_text("", cx); });
  }
  std::optional<Bounds> bounds_for_range(ui::TextRange) const override { return cursor_; }

 private:
  ui::App* app_;
  ui::WeakEntity<TerminalView> view_;
  std::optional<std::string> marked_;
  std::optional<Bounds> cursor_;
};

// A row's bytes in parts, each noted with the cells it covers: the parts
// two keys of a row do not share tell the columns that change.
struct RowKey {
  struct Part {
    size_t at = 0;
    uint32_t first = 0, cells = 0;
  };
  std::string bytes;
  std::vector<Part> parts;
  // A new part over `cells` cells from `first`; its bytes are appended.
  std::string& part(char tag, uint32_t first, uint32_t cells) {
    parts.push_back({bytes.size(), first, cells});
    bytes.push_back(tag);
    return bytes;
  }
  std::vector<std::pair<std::string_view, const Part*>> sorted_parts() const {
    std::vector<std::pair<std::string_view, const Part*>> out;
    for (size_t i = 0; i < parts.size(); ++i) {
      size_t end = i + 1 < parts.size() ? parts[i + 1].at : bytes.size();
      out.emplace_back(std::string_view(bytes).substr(parts[i].at, end - parts[i].at), &parts[i]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The columns [first, end) of the parts one key of a row has and the other
// lacks; none when both hold the same parts (in another order).
std::optional<std::pair<uint32_t, uint32_t>> changed_columns(const RowKey& a, const RowKey& b) {
  auto x = a.sorted_parts(), y = b.sorted_parts();
  std::optional<std::pair<uint32_t, uint32_t>> out;
  auto widen = [&](const RowKey::Part& p) {
    uint32_t first = p.first, end = p.first + std::max<uint32_t>(p.cells, 1);
    if (out) first = std::min(first, out->first), end = std::max(end, out->second);
    out = {first, end};
  };
  size_t i = 0, j = 0;
  while (i < x.size() || j < y.size()) {
    if (j == y.size() || (i < x.size() && x[i].first < y[j].first)) {
      widen(*x[i++].second);
    } else if (i == x.size() || y[j].first < x[i].first) {
      widen(*y[j++].second);
    } else {
      ++i, ++j;
    }
  }
  return out;
}

}  // namespace

namespace {
struct CellSize;
}  // namespace

struct GridPaint {
  struct Rect {
    Bounds bounds;
    Hsla color;
  };
  struct Text {
    ui::Point origin;  // top-left of the cell row
    std::shared_ptr<ui::ShapedLine> line;
    uint16_t flags = 0;
    Rgb color;
    Rgb underline;  // the underlines' colour
    float width = 0;
  };
  // A line, block or separator the grid draws itself, exact to its cell.
  struct Glyph {
    Bounds cell;
    CellGlyph shapes;
    Rgb color;
  };
  struct DividerPaint {
    Bounds strip, line;
    Hsla color;
  };
  struct CloseMark {
    Bounds box;
    bool hovered = false;
    std::shared_ptr<ui::ShapedLine> x;
  };
  struct Composition {
    ui::Point origin;
    std::shared_ptr<ui::ShapedLine> line;
    float width = 0;
  };
  enum class CursorKind { Hollow = 0, Filled = 1, None = 2 };

  // One row's backgrounds, glyphs and text runs, with what they were made
  // from: the row's cells as the terminal held them and whether the filled
  // cursor stood in it. The next plan takes the row as it is when those
  // and what every row depends on (`rows_key`) are the same: a blink plans
  // only the cursor's row again.
  struct RowPaint {
    std::vector<Rect> rects;
    std::vector<Glyph> glyphs;
    std::vector<Text> texts;
    RowKey key;
    std::vector<Cell> cells;
    bool wrapped = false;
    LineSize size = LineSize::Normal;  // planned at single size, drawn at this one
    bool filled_cursor = false;
  };

  std::optional<Composition> composition;
  std::vector<DividerPaint> dividers;
  std::vector<CloseMark> close_marks;
  std::vector<std::shared_ptr<const RowPaint>> row_paints;
  std::vector<Rect> decorations;  // the link under the pointer
  std::string rows_key;
  Rgb background, foreground, cursor_color;
  Rgb close_hover_fill;
  std::optional<Rect> flash;
  Bounds cursor;
  CursorKind cursor_kind = CursorKind::None;
  float cell_width = 8, line_height = 16, font_size = 13;
  ui::LineMetrics metrics;
  // The cell's size and the settings it was measured for: the next plan
  // measures again only when they change.
  std::shared_ptr<const CellSize> size;
  std::tuple<std::string, float, float> size_of;
  // What each row draws (its backgrounds, text runs, link underline and
  // cursor), and everything else (the geometry, the font, the colours, the
  // pane chrome, the composition), as bytes: two plans draw a row alike
  // when its bytes and the rest's are equal.
  std::vector<RowKey> row_keys;
  std::string frame_key;
  ui::Point origin;
  int rows = 0;
};

namespace {

using ui::key::put;
void put(std::string& key, const Rgb& c) {
  key.push_back(char(c.r));
  key.push_back(char(c.g));
  key.push_back(char(c.b));
}

}  // namespace

TerminalElement::TerminalElement(ui::App& app, ui::WeakEntity<TerminalView> view)
    : app_(&app), view_(std::move(view)) {
  style.width = ui::full();
  style.height = ui::full();
  id = "terminal-grid";
}
TerminalElement::~TerminalElement() = default;
TerminalElement::TerminalElement(TerminalElement&&) noexcept = default;

std::optional<ui::Size> TerminalElement::measure(std::optional<float> width,
                                                 std::optional<float> height, ui::LayoutContext&) {
  return ui::Size{width.value_or(0), height.value_or(0)};
}

void TerminalElement::prepaint(ui::Window& window) {
  plan_ = make_plan(window, nullptr);
  if (auto entity = view_.upgrade(); entity && plan_) window.keep_repaintable(entity->id(), *this);
}

ui::Bounds TerminalElement::prepaint_changes(ui::Window& window) {
  std::unique_ptr<GridPaint> next = make_plan(window, plan_.get());
  std::unique_ptr<GridPaint> last = std::move(plan_);
  plan_ = std::move(next);
  if (!plan_ || !last || plan_->frame_key != last->frame_key) return bounds;
  const GridPaint& g = *plan_;
  // A glyph may reach into the rows and the cells beside its own: those
  // are painted again with it.
  int first = -1, end = -1;
  float left = bounds.right(), right = bounds.left();
  for (int i = 0; i < g.rows; ++i) {
    const RowKey &now = g.row_keys[size_t(i)], &before = last->row_keys[size_t(i)];
    if (now.bytes == before.bytes) continue;
    if (first < 0) first = std::max(0, i - 1);
    end = std::min(g.rows, i + 2);
    // A double-size row's columns are twice as wide: all of it.
    const bool doubled = g.row_paints[size_t(i)]->size != LineSize::Normal ||
                         last->row_paints[size_t(i)]->size != LineSize::Normal;
    if (auto c = changed_columns(now, before); c && !doubled) {
      left = std::min(left, g.origin.x + (float(c->first) - 1) * g.cell_width);
      right = std::max(right, g.origin.x + (float(c->second) + 1) * g.cell_width);
    } else {
      left = bounds.left();
      right = bounds.right();
    }
  }
  if (first < 0) return {};
  ui::Bounds area{{left, g.origin.y + float(first) * g.line_height},
                  {right - left, float(end - first) * g.line_height}};
  return area.intersect(bounds);
}

namespace {

// The steps of a frame's plan, in the order a terminal's renderer takes
// them: the cell's metrics, the screen read into cells, then backgrounds,
// text runs, decorations, the cursor and the overlays (the input method's
// composition, a multiplexer window's pane chrome), each adding its part
// to the plan and to the bytes of the rows it touches.

// The cell's size from the font, and the lines' metrics.
struct CellSize {
  ui::Font regular;
  float cell_width = 8, line_height = 16, font_size = 13;
  ui::LineMetrics metrics;
};

CellSize cell_size(const TerminalSettings& settings) {
  CellSize m;
  m.regular = theme::terminal_font(settings.font_family, false, false);
  ui::TextSystem& ts = ui::TextSystem::get();
  float cw = ts.advance(m.regular, settings.font_size, U'm');
  if (!(cw > 0) || !std::isfinite(cw)) cw = 8.0f;
  m.cell_width = std::max(cw, 1.0f);
  m.line_height = std::max(1.0f, std::round(settings.font_size * settings.line_height));
  m.font_size = settings.font_size;
  m.metrics = ts.metrics(m.regular, settings.font_size);
  return m;
}

// Where the frame draws: its cells' size, its first cell and its colours.
struct Frame {
  const TerminalScheme& scheme;
  const TerminalSettings& settings;
  const CellSize& size;
  ui::Point origin;
  int cols = 0, rows = 0;
  float cw() const { return size.cell_width; }
  float lh() const { return size.line_height; }
  float y(int row) const { return origin.y + float(row) * size.line_height; }
};

// The screen as the frame shows it: a row of cells a screen line, with a
// pane's history in place of its rectangle, and the terminal's cursor.
struct Screen {
  std::vector<std::vector<DisplayCell>> cells;
  // Rows taken from the plan before (none where the row is read again),
  // and the cells as the terminal holds them of the rows read again.
  std::vector<std::shared_ptr<const GridPaint::RowPaint>> kept;
  std::vector<std::vector<Cell>> raw;
  std::vector<bool> wrapped;
  std::vector<LineSize> sizes;
  Point cursor_point;
  CursorShape shape = CursorShape::Block;
  int display_offset = 0;
  bool cursor_on_wide = false;
};

// A term's cells with their colours resolved (bold brightens the eight
// named colours, dim and inverse and the selection apply).
class CellResolver {
 public:
  CellResolver(const Term& term, const TerminalScheme& scheme)
      : term_(term), scheme_(scheme), selection_(term.selection().range()) {
    for (uint16_t i = 0; i < kPaletteSize; ++i) table_[i] = term.color(i);
  }
  // What every row's colours depend on beyond its cells, as bytes.
  void key(std::string& k) const {
    for (const auto& c : table_) {
      put(k, c.has_value());
      if (c) put(k, *c);
    }
    put(k, selection_.has_value());
    if (selection_) {
      put(k, selection_->start.line);
      put(k, selection_->start.column);
      put(k, selection_->end.line);
      put(k, selection_->end.column);
    }
  }
  // The cells of one line, each handed to put(cell).
  template <class Put>
  void line(int line, Put&& put) const {
    const Row& r = term_.row(line);
    for (uint32_t c = 0; c < r.cells.size(); ++c) {
      const Cell& cell = r.cells[c];
      if (cell.is_spacer()) continue;
      DisplayCell d;
      d.column = c;
      d.ch = cell.display_char();
      d.flags = cell.flags;
      if (c + 1 == r.cells.size() && r.wrapped) d.flags |= flag::kWrapline;
      if (const auto* zw = term_.zerowidth(cell)) d.zerowidth = *zw;
      Rgb fg = resolve(cell.fg, cell.flags & flag::kBold);
      Rgb bg = resolve(cell.bg, false);
      Rgb fgd = (cell.flags & flag::kDim) ? dimmed(fg) : fg;
      bool inverse = cell.flags & flag::kInverse;
      bool selected = selection_ && selection_->contains({line, c});
      d.bg = selected ? scheme_.selection : inverse ? fgd : bg;
      if (cell.flags & flag::kHidden) {
        d.fg = inverse ? fgd : bg;
      } else {
        d.fg = inverse ? bg : fgd;
      }
      // Hidden text hides its underline too.
      d.underline = cell.underline == Color::named(kForeground) || (cell.flags & flag::kHidden)
                        ? d.fg
                        : resolve(cell.underline, false);
      put(std::move(d));
    }
  }

 private:
  Rgb resolve(Color c, bool bold) const {
    if (c.kind() == Color::Kind::Direct) return c.rgb();
    uint16_t idx = c.index();
    if (c.kind() == Color::Kind::Named && bold && idx < 8) idx = uint16_t(idx + 8);
    if (idx < kPaletteSize && table_[idx]) return *table_[idx];
    return palette_rgb(scheme_, idx);
  }
  const Term& term_;
  const TerminalScheme& scheme_;
  std::optional<SelectionRange> selection_;
  std::optional<Rgb> table_[kPaletteSize];
};

// The cells of `row_count` screen lines of `term`, resolved, each handed to
// put(row, cell).
template <class Put>
void resolve_cells(const Term& term, const TerminalScheme& scheme, int row_count, int offset,
                   Put&& put) {
  CellResolver resolver(term, scheme);
  for (int i = 0; i < row_count; ++i) {
    int line = i - offset;
    if (line < term.topmost_line() || line > term.bottommost_line()) continue;
    resolver.line(line, [&](DisplayCell d) { put(i, std::move(d)); });
  }
}

// The terminal's screen, read once under its lock. `rows_key` comes with
// what every row depends on beyond the terminal and leaves with the
// terminal's part; a row whose cells equal those the plan before `last`
// (planned under the same key) read is taken from it as it is, unless the
// cursor stands in it now or its filled block stood in it then.
Screen read_screen(const TerminalSession& session, const TerminalScheme& scheme, int rows,
                   std::string& rows_key, const GridPaint* last) {
  Screen s;
  s.cells.resize(size_t(rows));
  s.kept.resize(size_t(rows));
  s.raw.resize(size_t(rows));
  s.wrapped.resize(size_t(rows));
  s.sizes.resize(size_t(rows));
  auto term = session.term()->lock();
  s.display_offset = term->display_offset();
  s.cursor_point = term->cursor_point();
  s.shape = term->cursor_shape();
  if (s.cursor_point.line >= 0 && s.cursor_point.line <= term->bottommost_line()) {
    const Row& r = term->row(s.cursor_point.line);
    if (s.cursor_point.column < r.cells.size()) {
      if ((r.cells[s.cursor_point.column].flags & flag::kWideCharSpacer) &&
          s.cursor_point.column > 0)
        --s.cursor_point.column;
      s.cursor_on_wide = r.cells[s.cursor_point.column].flags & flag::kWideChar;
    }
  }
  CellResolver resolver(*term, scheme);
  put(rows_key, s.display_offset);
  resolver.key(rows_key);
  if (last && (last->rows_key != rows_key || int(last->row_paints.size()) != rows)) last = nullptr;
  const int cursor_row = s.cursor_point.line + s.display_offset;
  for (int i = 0; i < rows; ++i) {
    int line = i - s.display_offset;
    if (line < term->topmost_line() || line > term->bottommost_line()) continue;
    const Row& r = term->row(line);
    s.sizes[size_t(i)] = r.size;
    if (last && i != cursor_row) {
      const auto& before = last->row_paints[size_t(i)];
      if (before && !before->filled_cursor && before->wrapped == r.wrapped &&
          before->size == r.size && before->cells == r.cells) {
        s.kept[size_t(i)] = before;
        continue;
      }
    }
    s.raw[size_t(i)] = r.cells;
    s.wrapped[size_t(i)] = r.wrapped;
    resolver.line(line, [&](DisplayCell d) { s.cells[size_t(i)].push_back(std::move(d)); });
  }
  return s;
}

// A pane's history in place of its rectangle.
void overlay_history(Screen& s, const PaneHistoryView& h, const TerminalScheme& scheme) {
  const PaneRow& p = h.pane;
  const int rows = int(s.cells.size());
  std::vector<std::vector<DisplayCell>> hist(static_cast<size_t>(p.height));
  resolve_cells(*h.grid, scheme, p.height, h.grid->display_offset(), [&](int i, DisplayCell d) {
    if (i >= 0 && i < p.height) hist[size_t(i)].push_back(std::move(d));
  });
  for (int r = 0; r < p.height; ++r) {
    int target = p.top + r;
    if (target >= rows) break;
    auto& row = s.cells[size_t(target)];
    row.erase(std::remove_if(row.begin(), row.end(),
                             [&](const DisplayCell& d) {
                               return d.column >= p.left && d.column < uint32_t(p.left + p.width);
                             }),
              row.end());
    for (auto& d : hist[size_t(r)]) {
      if (d.column >= p.width) continue;
      d.column += p.left;
      row.push_back(std::move(d));
    }
    std::sort(row.begin(), row.end(),
              [](const DisplayCell& a, const DisplayCell& b) { return a.column < b.column; });
  }
}

// The cursor as this frame shows it: hidden while the screen is scrolled
// back or under a pane's history; a focused block fills its cell (the
// cell's text then takes the background's colour), unless it blinks off
// or the input method composes there.
struct CursorLook {
  int row = 0;
  uint32_t column = 0;
  CursorShape shape = CursorShape::Hidden;
  bool wide = false;
  bool drawn = false;
  bool filled_block = false;
};

CursorLook cursor_look(const Screen& s, const TerminalView::GridMarks& marks, bool focused) {
  CursorLook c;
  c.row = s.cursor_point.line + s.display_offset;
  c.column = s.cursor_point.column;
  c.wide = s.cursor_on_wide;
  c.shape = s.display_offset != 0 ? CursorShape::Hidden : s.shape;
  if (marks.pane_history && marks.pane_history->pane.contains(c.column, c.row))
    c.shape = CursorShape::Hidden;
  const bool blink_off = focused && marks.cursor_blink_off;
  c.filled_block = c.shape == CursorShape::Block && focused && !blink_off && !marks.marked_text;
  c.drawn = c.shape != CursorShape::Hidden && !marks.marked_text && !blink_off;
  return c;
}

// Backgrounds: one rectangle a run of cells of one colour other than the
// scheme's background.
void plan_backgrounds(GridPaint::RowPaint& row, const Frame& f, int i,
                      const std::vector<DisplayCell>& cells) {
  float y = f.y(i);
  std::optional<std::tuple<uint32_t, uint32_t, Rgb>> run;  // first column, width, colour
  auto close = [&] {
    if (run) {
      auto [first, width, color] = *run;
      row.rects.push_back(
          {{{f.origin.x + float(first) * f.cw(), y}, {float(width) * f.cw(), f.lh()}},
           hsla(color)});
      std::string& key = row.key.part('B', first, width);
      put(key, first);
      put(key, width);
      put(key, color);
    }
    run.reset();
  };
  for (const auto& d : cells) {
    uint32_t w = (d.flags & flag::kWideChar) ? 2 : 1;
    if (d.bg == f.scheme.background) {
      close();
      continue;
    }
    if (run && std::get<2>(*run) == d.bg && d.column == std::get<0>(*run) + std::get<1>(*run)) {
      std::get<1>(*run) += w;
    } else {
      close();
      run = std::tuple{d.column, w, d.bg};
    }
  }
  close();
}

// Text runs: neighbouring plain cells of one colour and look shaped as one
// line at the cell's advance; a wide cell, one with combining marks or the
// filled cursor's own; and the lines, blocks and separators the grid draws
// itself, exact to their cells.
void plan_text_runs(GridPaint::RowPaint& row, const Frame& f, int i,
                    const std::vector<DisplayCell>& cells, const CursorLook& cursor,
                    std::vector<CellRun>& runs) {
  const float cw = f.cw(), lh = f.lh();
  const float light = light_line_width(cw);
  float y = f.y(i);
  runs.clear();
  for (const auto& d : cells) {
    bool blank = d.ch == U' ' || d.ch == U'\t';
    if (blank && !(d.flags & (flag::kAnyUnderline | flag::kStrikeout))) continue;
    bool cursor_cell = cursor.filled_block && i == cursor.row && d.column == cursor.column;
    Rgb color = cursor_cell ? f.scheme.background : d.fg;
    Rgb underline = cursor_cell && d.underline == d.fg ? color : d.underline;
    bool wide = d.flags & flag::kWideChar;
    if (grid_draws(d.ch) && d.zerowidth.empty()) {
      std::string& key = row.key.part('G', d.column, wide ? 2 : 1);
      put(key, d.column);
      put(key, uint32_t(d.ch));
      put(key, color);
      Bounds box = cell_box(f.origin, cw, lh, int(d.column), i, wide ? 2 : 1);
      row.glyphs.push_back({box, cell_glyph(d.ch, box, light), color});
      continue;
    }
    bool plain = !wide && d.zerowidth.empty() && !cursor_cell;
    if (!runs.empty()) {
      CellRun& prev = runs.back();
      if (prev.plain && plain && prev.first_column + prev.cells == d.column &&
          prev.color == color && prev.underline == underline &&
          (prev.flags & kRunMask) == (d.flags & kRunMask)) {
        base::runes::append(prev.text, d.ch);
        ++prev.cells;
        continue;
      }
    }
    CellRun run;
    base::runes::append(run.text, d.ch);
    for (char32_t z : d.zerowidth) base::runes::append(run.text, z);
    run.first_column = d.column;
    run.cells = wide ? 2 : 1;
    run.flags = d.flags;
    run.plain = plain;
    run.color = color;
    run.underline = underline;
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    std::string& key = row.key.part('T', run.first_column, run.cells);
    put(key, run.first_column);
    put(key, run.cells);
    put(key, run.flags);
    put(key, run.plain);
    put(key, run.color);
    put(key, run.underline);
    put(key, run.text);
    ui::Font font = theme::terminal_font(f.settings.font_family, run.flags & flag::kBold,
                                         run.flags & flag::kItalic);
    auto line = shape_cache().get(run.text, font, f.settings.font_size, run.color,
                                  run.plain ? std::optional<float>(cw) : std::nullopt);
    GridPaint::Text t;
    t.origin = {f.origin.x + float(run.first_column) * cw, y};
    t.line = line;
    t.flags = run.flags;
    t.color = run.color;
    t.underline = run.underline;
    t.width = run.plain ? float(run.cells) * cw : line->width();
    row.texts.push_back(std::move(t));
  }
}

// Each row's backgrounds and text runs, taken from the plan before where
// the screen kept the row.
void plan_rows(GridPaint& g, const Frame& f, Screen& s, const CursorLook& cursor) {
  std::vector<CellRun> runs;
  g.row_paints.resize(size_t(f.rows));
  for (int i = 0; i < f.rows; ++i) {
    auto& kept = s.kept[size_t(i)];
    if (!kept) {
      auto row = std::make_shared<GridPaint::RowPaint>();
      const auto& cells = s.cells[size_t(i)];
      plan_backgrounds(*row, f, i, cells);
      plan_text_runs(*row, f, i, cells, cursor, runs);
      row->cells = std::move(s.raw[size_t(i)]);
      row->wrapped = s.wrapped[size_t(i)];
      row->size = s.sizes[size_t(i)];
      if (row->size != LineSize::Normal) put(row->key.part('L', 0, uint32_t(f.cols)), row->size);
      row->filled_cursor = cursor.filled_block && i == cursor.row;
      kept = std::move(row);
    }
    g.row_keys[size_t(i)] = kept->key;
    g.row_paints[size_t(i)] = std::move(kept);
  }
}

// Decorations the plan adds beyond the text's own underlines and strikes
// (which paint draws with each run): the link under the pointer, underlined.
void plan_decorations(GridPaint& g, const Frame& f, const Screen& s,
                      const TerminalView::GridMarks& marks) {
  if (!marks.hovered_link) return;
  for (const auto& cell : marks.hovered_link->cells) {
    int row = cell.line + s.display_offset;
    if (row < 0 || row >= f.rows) continue;
    std::string& key = g.row_keys[size_t(row)].part('L', cell.column, 1);
    put(key, cell.column);
    g.decorations.push_back(
        {{{f.origin.x + float(cell.column) * f.cw(), f.y(row) + f.lh() - 1.5f}, {f.cw(), 1.0f}},
         hsla(f.scheme.foreground)});
  }
}

// The cursor's cell, and its mark in its shape; none while off screen.
std::optional<Bounds> plan_cursor(GridPaint& g, const Frame& f, const CursorLook& c, bool focused) {
  if (c.row < 0 || c.row >= f.rows) return std::nullopt;
  const float lh = f.lh();
  const float cw = g.row_paints[size_t(c.row)]->size != LineSize::Normal ? 2 * f.cw() : f.cw();
  Bounds b{{f.origin.x + float(c.column) * cw, f.y(c.row)}, {cw * (c.wide ? 2.f : 1.f), lh}};
  if (c.drawn) {
    switch (c.shape) {
      case CursorShape::Beam:
        g.cursor = {b.origin, {2.0f, lh}};
        g.cursor_kind = GridPaint::CursorKind::Filled;
        break;
      case CursorShape::Underline:
        g.cursor = {{b.origin.x, b.origin.y + lh - 2.0f}, {b.size.width, 2.0f}};
        g.cursor_kind = GridPaint::CursorKind::Filled;
        break;
      case CursorShape::Block:
        g.cursor = b;
        g.cursor_kind = focused ? GridPaint::CursorKind::Filled : GridPaint::CursorKind::Hollow;
        break;
      case CursorShape::HollowBlock:
        g.cursor = b;
        g.cursor_kind = GridPaint::CursorKind::Hollow;
        break;
      case CursorShape::Hidden:
        break;
    }
  }
  if (g.cursor_kind != GridPaint::CursorKind::None) {
    std::string& key = g.row_keys[size_t(c.row)].part('C', c.column, c.wide ? 2 : 1);
    put(key, g.cursor_kind);
    put(key, g.cursor);
  }
  return b;
}

// Overlays: the input method's composition at the cursor.
void plan_composition(GridPaint& g, const Frame& f, const std::string& marked, Bounds cursor) {
  ui::FontRun run;
  run.length = marked.size();
  run.font = f.size.regular;
  run.color = hsla(f.scheme.foreground);
  run.underline = true;
  auto line = ui::TextSystem::get().shape_line(marked, f.settings.font_size, {run});
  g.composition = GridPaint::Composition{cursor.origin, line, line->width()};
}

// Overlays: a multiplexer window's pane chrome, with two or more panes: the
// dividers (the one under the pointer or dragged lit), the active pane's
// flash, and the close mark of each pane whose first row leaves it room.
void plan_pane_chrome(GridPaint& g, const Frame& f, const TerminalView::GridMarks& marks,
                      const Term& term) {
  const auto& panes = marks.pane_rows;
  if (panes.size() < 2) return;
  // Rows of the layout before a change of the grid's size: none of their
  // chrome until the new layout's rows come.
  if (marks.pane_rows_grid && *marks.pane_rows_grid != std::pair{f.cols, f.rows}) return;
  const float cw = f.cw(), lh = f.lh();
  const ui::Point origin = f.origin;
  const TerminalScheme& scheme = f.scheme;
  const bool dragging = marks.border_drag.axis != Divider::Axis::None;
  Divider highlighted = dragging ? marks.border_drag : marks.border_hover;
  float hot = dragging ? 4.0f : 3.0f;
  for (const auto& p : panes) {
    int c = p.left + p.width;
    if (c < f.cols && std::any_of(panes.begin(), panes.end(),
                                  [&](const PaneRow& o) { return o.left == c + 1; })) {
      int h = p.top + p.height < f.rows ? p.height + 1 : p.height;
      bool hl = highlighted.axis == Divider::Axis::Vertical && highlighted.at == c;
      float thick = hl ? hot : 2.0f;
      Bounds strip{{origin.x + float(c) * cw, f.y(p.top)}, {cw, float(h) * lh}};
      Bounds line{{strip.origin.x + (cw - thick) / 2, strip.origin.y}, {thick, strip.size.height}};
      g.dividers.push_back(
          {strip, line, hl ? hsla(scheme.cursor) : hsla(scheme.foreground, 0.22f)});
    }
    int r = p.top + p.height;
    if (r < f.rows &&
        std::any_of(panes.begin(), panes.end(), [&](const PaneRow& o) { return o.top == r + 1; })) {
      int w = p.left + p.width < f.cols ? p.width + 1 : p.width;
      bool hl = highlighted.axis == Divider::Axis::Horizontal && highlighted.at == r;
      float thick = hl ? hot : 2.0f;
      Bounds strip{{origin.x + float(p.left) * cw, f.y(r)}, {float(w) * cw, lh}};
      Bounds line{{strip.origin.x, strip.origin.y + (lh - thick) / 2}, {strip.size.width, thick}};
      g.dividers.push_back(
          {strip, line, hl ? hsla(scheme.cursor) : hsla(scheme.foreground, 0.22f)});
    }
  }
  if (marks.flash_until && std::chrono::steady_clock::now() < *marks.flash_until) {
    for (const auto& p : panes) {
      if (!p.active) continue;
      g.flash = GridPaint::Rect{{{origin.x + float(p.left) * cw, f.y(p.top)},
                                 {float(p.width) * cw, float(p.height) * lh}},
                                hsla(scheme.cursor, 0.12f)};
      break;
    }
  }
  for (const auto& p : panes) {
    // The mark never covers the pane's text.
    if (!close_mark_has_room(term, p)) continue;
    bool hovered = marks.close_hover_pane && *marks.close_hover_pane == p.id;
    GridPaint::CloseMark m;
    m.box = {{origin.x + float(p.left + p.width - 2) * cw, f.y(p.top)}, {2 * cw, lh}};
    m.hovered = hovered;
    m.x = shape_cache().get("\u00d7", f.size.regular, f.settings.font_size,
                            hovered ? scheme.background : scheme.foreground, std::nullopt,
                            hovered ? 1.0f : 0.75f);
    g.close_marks.push_back(std::move(m));
  }
}

// The plan's bytes beyond its rows: the geometry, the font, the colours,
// the pane chrome and the composition.
void key_frame(GridPaint& g, const Frame& f, Bounds bounds, const std::string* marked) {
  std::string& k = g.frame_key;
  put(k, f.settings.font_family);
  put(k, f.settings.font_size);
  put(k, f.cw());
  put(k, f.lh());
  put(k, f.origin.x);
  put(k, f.origin.y);
  put(k, bounds);
  put(k, f.rows);
  put(k, g.background);
  put(k, g.foreground);
  put(k, g.cursor_color);
  for (const auto& d : g.dividers) {
    put(k, d.strip);
    put(k, d.line);
    put(k, d.color);
  }
  for (const auto& m : g.close_marks) {
    put(k, m.box);
    put(k, m.hovered);
  }
  put(k, g.flash.has_value());
  if (g.flash) {
    put(k, g.flash->bounds);
    put(k, g.flash->color);
  }
  put(k, g.composition.has_value());
  if (g.composition) put(k, *marked);
}

}  // namespace

std::unique_ptr<GridPaint> TerminalElement::make_plan(ui::Window& window, const GridPaint* last) {
  auto entity = view_.upgrade();
  if (!entity) return nullptr;
  const TerminalView& view = entity->read(*app_);
  const TerminalView::GridMarks marks = view.grid_marks();
  auto plan = std::make_unique<GridPaint>();
  GridPaint& g = *plan;

  const TerminalSettings settings = terminal_settings(*app_);
  g.size_of = {settings.font_family, settings.font_size, settings.line_height};
  g.size = last && last->size_of == g.size_of ? last->size
                                              : std::make_shared<CellSize>(cell_size(settings));
  const CellSize& size = *g.size;
  g.cell_width = size.cell_width;
  g.line_height = size.line_height;
  g.font_size = size.font_size;
  g.metrics = size.metrics;

  // The grid as many cells as the element holds; the session follows.
  const float cw = size.cell_width, lh = size.line_height;
  int cols = std::max(2, int(std::clamp(std::floor(bounds.size.width / cw), 0.f, 65535.f)));
  int rows = std::max(1, int(std::clamp(std::floor(bounds.size.height / lh), 0.f, 65535.f)));
  resize_session(view.session(), cols, rows, cw, lh);
  view.session().shared()->dirty().exchange(false);

  const TerminalScheme scheme = view.shown_scheme();
  g.background = scheme.background;
  g.foreground = scheme.foreground;
  g.cursor_color = scheme.cursor;
  g.close_hover_fill = scheme.ansi[1];
  const Frame f{scheme, settings, size, bounds.origin, cols, rows};
  const bool focused = view.focus_handle().is_focused(window);

  // What a row's plan depends on beyond its cells and the terminal's
  // colours: the font, the cells' place and the scheme. A pane's history
  // over the screen plans every row again.
  put(g.rows_key, settings.font_family);
  put(g.rows_key, settings.font_size);
  put(g.rows_key, cw);
  put(g.rows_key, lh);
  put(g.rows_key, f.origin.x);
  put(g.rows_key, f.origin.y);
  put(g.rows_key, cols);
  for (const Rgb& c : {scheme.background, scheme.foreground, scheme.cursor, scheme.selection})
    put(g.rows_key, c);
  for (const Rgb& c : scheme.ansi) put(g.rows_key, c);
  Screen screen =
      read_screen(view.session(), scheme, rows, g.rows_key, marks.pane_history ? nullptr : last);
  if (marks.pane_history) overlay_history(screen, *marks.pane_history, scheme);
  const CursorLook cursor = cursor_look(screen, marks, focused);

  g.origin = f.origin;
  g.rows = rows;
  g.row_keys.assign(size_t(rows), {});
  plan_rows(g, f, screen, cursor);
  plan_decorations(g, f, screen, marks);
  std::optional<Bounds> cursor_bounds = plan_cursor(g, f, cursor, focused);
  if (cursor_bounds && marks.marked_text)
    plan_composition(g, f, *marks.marked_text, *cursor_bounds);
  {
    auto term = view.session().term()->lock();
    plan_pane_chrome(g, f, marks, *term);
  }

  // What the pointer and the input method need.
  view_.update(*app_, [&](TerminalView& v, ui::Context<TerminalView>&) {
    v.note_grid_layout(CellMetrics{cw, lh, settings.font_size}, f.origin, cursor_bounds);
  });
  if (focused)
    window.set_input_handler(
        view.focus_handle().id(),
        std::make_shared<TerminalInput>(
            app_, view_,
            marks.marked_text ? std::optional<std::string>(*marks.marked_text) : std::nullopt,
            cursor_bounds));
  shape_cache().end_frame();
  key_frame(g, f, bounds, marks.marked_text);
  return plan;
}

namespace {

// Draws what `draw` paints of row `i`, planned at single size, at the
// row's size: twice as wide, and for a double-height half twice as high
// with the half it shows inside the row.
template <class Draw>
void at_row_size(ui::PaintContext& cx, const GridPaint& g, const Bounds& bounds, int i,
                 LineSize size, Draw&& draw) {
  if (size == LineSize::Normal) {
    draw();
    return;
  }
  QPainter& p = cx.painter();
  p.save();
  const float y = g.origin.y + float(i) * g.line_height;
  p.setClipRect(QRectF(bounds.left(), y, bounds.size.width, g.line_height), Qt::IntersectClip);
  const bool tall = size != LineSize::DoubleWidth;
  QTransform t;
  t.translate(g.origin.x, y - (size == LineSize::DoubleBottom ? g.line_height : 0));
  t.scale(2, tall ? 2 : 1);
  t.translate(-g.origin.x, -y);
  p.setTransform(t, true);
  draw();
  p.restore();
}

}  // namespace

void TerminalElement::paint(ui::PaintContext& cx) {
  if (!plan_) return;
  const GridPaint& g = *plan_;
  cx.push_clip(bounds);
  auto each_row = [&](auto&& draw) {
    for (size_t i = 0; i < g.row_paints.size(); ++i) {
      const auto& row = *g.row_paints[i];
      at_row_size(cx, g, bounds, int(i), row.size, [&] { draw(row); });
    }
  };
  // Every row's backgrounds before any row's text: a glyph may reach into
  // the rows beside its own.
  each_row([&](const GridPaint::RowPaint& row) {
    for (const auto& r : row.rects) cx.fill_rect(r.bounds, r.color);
  });
  for (const auto& r : g.decorations) cx.fill_rect(r.bounds, r.color);
  if (g.cursor_kind == GridPaint::CursorKind::Filled) cx.fill_rect(g.cursor, hsla(g.cursor_color));
  each_row([&](const GridPaint::RowPaint& row) {
    for (const auto& gl : row.glyphs) {
      for (const auto& r : gl.shapes.rects) cx.fill_rect(r.bounds, hsla(gl.color, r.alpha));
      if (gl.shapes.areas.empty()) continue;
      if (row.size == LineSize::Normal) cx.push_clip(gl.cell);
      for (const auto& a : gl.shapes.areas) cx.fill_path(a, hsla(gl.color));
      if (row.size == LineSize::Normal) cx.pop_clip();
    }
  });
  const float baseline = (g.line_height - g.metrics.height) / 2 + g.metrics.ascent;
  each_row([&](const GridPaint::RowPaint& row) {
    for (const auto& t : row.texts) {
      t.line->paint(cx, {t.origin.x, t.origin.y + baseline}, g.line_height);
      if (t.flags & flag::kAnyUnderline) {
        // On a whole pixel: a line between two rows of pixels would show
        // as two of half its colour.
        float y = std::round(t.origin.y + baseline + std::max(1.0f, g.metrics.descent / 2));
        if (t.flags & flag::kUndercurl) {
          ui::Path wave;
          float step = std::max(2.0f, g.cell_width / 2);
          wave.move_to({t.origin.x, y});
          bool up = true;
          for (float x = t.origin.x; x < t.origin.x + t.width; x += step, up = !up)
            wave.line_to({std::min(x + step, t.origin.x + t.width), y + (up ? -1.5f : 1.5f)});
          cx.stroke_path(wave, 1.0f, hsla(t.underline));
        } else {
          cx.fill_rect({{t.origin.x, y}, {t.width, 1.0f}}, hsla(t.underline));
        }
      }
      if (t.flags & flag::kStrikeout) {
        float y = t.origin.y + baseline - g.metrics.ascent * 0.3f;
        cx.fill_rect({{t.origin.x, y}, {t.width, 1.0f}}, hsla(t.color));
      }
    }
  });
  if (g.cursor_kind == GridPaint::CursorKind::Hollow) {
    ui::Quad q;
    q.bounds = g.cursor;
    q.border_widths = {1, 1, 1, 1};
    q.border_color = hsla(g.cursor_color);
    cx.paint_quad(q);
  }
  for (const auto& d : g.dividers) cx.fill_rect(d.strip, hsla(g.background));
  for (const auto& d : g.dividers) cx.fill_rect(d.line, d.color);
  if (g.flash) cx.fill_rect(g.flash->bounds, g.flash->color);
  for (const auto& m : g.close_marks) {
    ui::Quad q;
    q.bounds = m.box;
    q.background = m.hovered ? hsla(current_scheme().ansi[1]) : hsla(g.background);
    q.corner_radii = ui::Corners::all(3.0f);
    cx.paint_quad(q);
    float x = m.box.origin.x + (m.box.size.width - m.x->width()) / 2;
    m.x->paint(cx, {x, m.box.origin.y + baseline}, g.line_height);
  }
  if (g.composition) {
    cx.fill_rect({g.composition->origin, {g.composition->width, g.line_height}},
                 hsla(g.background));
    g.composition->line->paint(cx, {g.composition->origin.x, g.composition->origin.y + baseline},
                               g.line_height);
  }
  cx.pop_clip();
}

}  // namespace desktop::terminal
