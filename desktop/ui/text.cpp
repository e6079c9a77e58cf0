#include <fmt/format.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/runes.h"
#include "desktop/ui/element.h"
#include "desktop/ui/key_bytes.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/qt_convert.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

// fontconfig's generic "monospace" is no family that Qt lists: it stands
// for the face the system answers for a fixed-pitch font.
QString family_name(const std::string& name) {
  if (name != "monospace") return qstr(name);
  static const QString fixed =
      QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  return fixed;
}

QFont qfont(const Font& f, float size) {
  QFont q;
  QStringList families;
  if (!f.family.empty()) families << family_name(f.family);
  for (const auto& fb : f.fallbacks) families << family_name(fb);
  if (!families.isEmpty()) q.setFamilies(families);
  q.setPointSizeF(std::max(1.0, size * 0.75));  // 96 logical dots per inch
  q.setWeight(static_cast<QFont::Weight>(std::clamp(static_cast<int>(f.weight), 1, 1000)));
  q.setItalic(f.style == FontStyle::Italic);
  return q;
}

// UTF-16 index -> UTF-8 byte offset, one entry per UTF-16 unit plus the end.
std::vector<size_t> u16_to_u8(std::string_view s) {
  std::vector<size_t> map;
  map.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    map.push_back(i);
    if (n == 4) map.push_back(i);  // surrogate pair: two units
    i += n;
  }
  map.push_back(s.size());
  return map;
}

int u8_to_u16(const std::vector<size_t>& map, size_t byte) {
  auto it = std::lower_bound(map.begin(), map.end(), byte);
  return static_cast<int>(it - map.begin());
}

// `underline` and `strike` decorate every run, as the block's style asks.
QList<QTextLayout::FormatRange> formats_for(std::string_view text, const std::vector<size_t>& map,
                                            const std::vector<FontRun>& runs, float size,
                                            bool underline = false, bool strike = false) {
  QList<QTextLayout::FormatRange> out;
  size_t byte = 0;
  for (const auto& r : runs) {
    QTextLayout::FormatRange fr;
    fr.start = u8_to_u16(map, byte);
    size_t end = std::min(text.size(), byte + r.length);
    fr.length = u8_to_u16(map, end) - fr.start;
    fr.format.setFont(qfont(r.font, size));
    fr.format.setForeground(qcolor(r.color));
    if (r.background) fr.format.setBackground(qcolor(*r.background));
    if (r.underline || underline) {
      fr.format.setUnderlineStyle(r.underline && r.wavy ? QTextCharFormat::WaveUnderline
                                                        : QTextCharFormat::SingleUnderline);
      if (r.underline && r.underline_color) fr.format.setUnderlineColor(qcolor(*r.underline_color));
    }
    fr.format.setFontStrikeOut(r.strikethrough || strike);
    out.push_back(fr);
    byte = end;
  }
  return out;
}

// A font's primary face at a size, made once: fixed-step lines draw their
// glyphs from it directly.
const QRawFont& raw_font(const Font& f, float size) {
  static std::unordered_map<std::string, QRawFont> cache;
  std::string key = fmt::format("{}|{}|{}|{}", f.family, f.weight, static_cast<int>(f.style), size);
  for (const auto& fb : f.fallbacks) key += "," + fb;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, QRawFont::fromFont(qfont(f, size))).first;
  return it->second;
}

class QtShapedLine final : public ShapedLine {
 public:
  QtShapedLine(std::string text, float size, const std::vector<FontRun>& runs,
               std::optional<float> forced)
      : text_(std::move(text)), map_(u16_to_u8(text_)), forced_(forced), runs_(runs), size_(size) {
    if (forced_) prepare_glyphs();
    if (!forced_ || !all_glyphs_) ensure_layout();
  }
  float width() const override {
    if (forced_) return *forced_ * static_cast<float>(map_.size() - 1);
    return layout_.lineCount() ? static_cast<float>(layout_.lineAt(0).naturalTextWidth()) : 0;
  }
  size_t length() const override { return text_.size(); }
  size_t index_for_x(float x) const override {
    if (forced_) {
      long i = std::lround(x / *forced_);
      i = std::clamp<long>(i, 0, static_cast<long>(map_.size() - 1));
      return map_[static_cast<size_t>(i)];
    }
    if (!layout_.lineCount()) return 0;
    int i = layout_.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
    return map_[std::clamp<size_t>(static_cast<size_t>(std::max(0, i)), 0, map_.size() - 1)];
  }
  float x_for_index(size_t index) const override {
    int i = u8_to_u16(map_, index);
    if (forced_) return *forced_ * static_cast<float>(i);
    if (!layout_.lineCount()) return 0;
    return static_cast<float>(layout_.lineAt(0).cursorToX(i));
  }
  void paint(PaintContext& cx, Point origin, float line_height) const override {
    QPainter& p = cx.painter();
    if (forced_ && all_glyphs_) {
      // One glyph run a text run, every glyph one step on.
      for (const auto& g : glyphs_) {
        QVector<QPointF> positions;
        positions.reserve(g.units.size());
        for (int u : g.units)
          positions.push_back(QPointF(origin.x + *forced_ * static_cast<float>(u), origin.y));
        QGlyphRun run;
        run.setRawFont(*g.font);
        run.setGlyphIndexes(g.indexes);
        run.setPositions(positions);
        p.setPen(qcolor(g.color));
        p.drawGlyphRun(QPointF(0, 0), run);
      }
      return;
    }
    if (!layout_.lineCount()) return;
    QTextLine line = layout_.lineAt(0);
    float top = origin.y - static_cast<float>(line.ascent());
    if (!forced_) {
      layout_.draw(&p, QPointF(origin.x, top));
      return;
    }
    // A fixed step per character (terminal grids), for text a face lacks.
    size_t byte = 0, run = 0, run_end = runs_.empty() ? text_.size() : runs_[0].length;
    QString qs = qstr(text_);
    for (int u = 0; u < qs.size(); ++u) {
      byte = map_[static_cast<size_t>(u)];
      while (run + 1 < runs_.size() && byte >= run_end) run_end += runs_[++run].length;
      if (!runs_.empty()) {
        p.setFont(qfont(runs_[run].font, size_));
        p.setPen(qcolor(runs_[run].color));
      }
      int n = qs[u].isHighSurrogate() && u + 1 < qs.size() ? 2 : 1;
      p.drawText(QPointF(origin.x + *forced_ * static_cast<float>(u), origin.y), qs.mid(u, n));
      u += n - 1;
    }
  }

 private:
  struct Glyphs {
    const QRawFont* font;
    QVector<quint32> indexes;
    std::vector<int> units;  // the UTF-16 index of each glyph's character
    Hsla color;
  };
  // The glyphs of every run from its font's primary face, when that face
  // has them all (else the line is laid out and drawn character by character).
  void prepare_glyphs() {
    all_glyphs_ = !runs_.empty();
    size_t byte = 0;
    for (const auto& r : runs_) {
      size_t end = std::min(text_.size(), byte + r.length);
      int u0 = u8_to_u16(map_, byte), u1 = u8_to_u16(map_, end);
      QString part = qstr(std::string_view(text_).substr(byte, end - byte));
      const QRawFont& font = raw_font(r.font, size_);
      Glyphs g{&font,
               font.isValid() ? font.glyphIndexesForString(part) : QVector<quint32>{},
               {},
               r.color};
      if (g.indexes.size() != part.size() ||
          std::find(g.indexes.begin(), g.indexes.end(), 0u) != g.indexes.end()) {
        all_glyphs_ = false;
        return;
      }
      for (int u = u0; u < u1; ++u) g.units.push_back(u);
      glyphs_.push_back(std::move(g));
      byte = end;
    }
  }
  void ensure_layout() {
    Font base = runs_.empty() ? Font{} : runs_.front().font;
    layout_.setText(qstr(text_));
    layout_.setFont(qfont(base, size_));
    layout_.setFormats(formats_for(text_, map_, runs_, size_));
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    layout_.setTextOption(opt);
    layout_.beginLayout();
    QTextLine line = layout_.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    layout_.endLayout();
  }

  std::string text_;
  std::vector<size_t> map_;
  std::optional<float> forced_;
  std::vector<FontRun> runs_;
  float size_;
  QTextLayout layout_;
  std::vector<Glyphs> glyphs_;
  bool all_glyphs_ = false;
};

class QtTextBlock final : public TextBlock {
 public:
  QtTextBlock(const std::string& text, const TextStyle& style, const std::vector<FontRun>& runs,
              std::optional<float> wrap)
      : style_(style), text_(qstr(text)), map_(u16_to_u8(text)) {
    // A hard break: Qt's layout breaks at a line separator, not at "\n"
    // (both one UTF-16 unit, so the run map stays right).
    text_.replace(QChar('\n'), QChar::LineSeparator);
    layout_.setText(text_);
    QFont font = qfont(style.font, style.font_size);
    font.setUnderline(style.underline);
    font.setStrikeOut(style.strikethrough);
    layout_.setFont(font);
    if (!runs.empty())
      layout_.setFormats(
          formats_for(text, map_, runs, style.font_size, style.underline, style.strikethrough));
    if (style.underline || style.strikethrough) plain_ = false;
    for (const auto& r : runs)
      if (r.background || r.underline || r.strikethrough) plain_ = false;
    QTextOption opt;
    bool one_line = style.white_space == WhiteSpace::NoWrap || style.truncate || !wrap;
    opt.setWrapMode(one_line ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A wrapped text aligns within its wrap width; a text on one line is
    // laid out on a line far wider than any box, so its box places it
    // (shift), and the line keeps it at its start.
    if (!one_line && style.align == TextAlign::Center)
      opt.setAlignment(Qt::AlignHCenter);
    else if (!one_line && style.align == TextAlign::Right)
      opt.setAlignment(Qt::AlignRight);
    layout_.setTextOption(opt);
    // Keep the shaped glyphs after the layout: a cached block is drawn every
    // frame, and without them each draw shapes its text again.
    layout_.setCacheEnabled(true);
    float lh = style.line_height_px();
    float width_limit = one_line ? 1e6f : std::max(1.f, *wrap);
    float y = 0, w = 0;
    layout_.beginLayout();
    for (;;) {
      QTextLine line = layout_.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width_limit);
      line.setPosition(QPointF(0, y + (lh - line.height()) / 2));
      w = std::max(w, static_cast<float>(line.naturalTextWidth()));
      y += lh;
    }
    layout_.endLayout();
    if (layout_.lineCount() == 0) y = lh;
    size_ = {std::ceil(w), y};
    wrap_width_ = one_line ? std::nullopt : wrap;
  }
  Size size() const override { return size_; }
  size_t line_count() const override { return static_cast<size_t>(layout_.lineCount()); }
  void paint(PaintContext& cx, Bounds b) const override {
    // Every road draws with fonts of its own (the layout's, the glyphs'),
    // never the painter's.
    QPainter& p = cx.painter();
    if (style_.truncate && b.size.width + 0.5f < size_.width) {
      p.setPen(qcolor(style_.color));
      paint_elided(cx, p, b);
      return;
    }
    QPointF at(b.left() + shift(b), b.top());
    if (!plain_) {
      p.setPen(qcolor(style_.color));
      layout_.draw(&p, at);
      return;
    }
    // Shaped once: the layout's glyphs in each run's colour, drawn straight
    // to the painter (re-walking the layout each frame costs far more).
    if (!glyphs_) {
      glyphs_.emplace();
      // The runs in order; text they leave out takes the block's colour.
      auto add = [&](int from, int length, QColor color) {
        if (length <= 0) return;
        for (auto& g : layout_.glyphRuns(from, length)) glyphs_->push_back({std::move(g), color});
      };
      int at = 0;
      for (const auto& f : layout_.formats()) {
        add(at, f.start - at, qcolor(style_.color));
        add(f.start, f.length, f.format.foreground().color());
        at = f.start + f.length;
      }
      add(at, static_cast<int>(text_.size()) - at, qcolor(style_.color));
    }
    auto draw = [&](QPainter& q, QPointF from) {
      for (const auto& g : *glyphs_) {
        q.setPen(g.color);
        q.drawGlyphRun(from, g.run);
      }
    };
    if (!ink_) {
      QRectF r;
      for (const auto& g : *glyphs_) r = r.united(g.run.boundingRect());
      ink_ = r.adjusted(-1, -1, 1, 1);
    }
    std::string key = picture_key('g');
    paint_replayed(cx, key, at, *ink_, [&] {
      if (!paint_kept(cx, key, at, *ink_, draw)) draw(p, at);
    });
  }
  std::optional<size_t> char_at(Bounds b, Point at) const override {
    float x = at.x - b.left() - shift(b), y = at.y - b.top();
    for (int i = 0; i < layout_.lineCount(); ++i) {
      QTextLine line = layout_.lineAt(i);
      float top = style_.line_height_px() * static_cast<float>(i),
            bottom = top + style_.line_height_px();
      if (y < top || y >= bottom) continue;
      float left = static_cast<float>(line.x()),
            right = left + static_cast<float>(line.naturalTextWidth());
      if (x < left || x >= right || line.textLength() == 0) return std::nullopt;
      // The character whose box holds x: the caret before it is at or left of x.
      int u = line.xToCursor(x, QTextLine::CursorOnCharacter);
      u = std::clamp(u, line.textStart(), line.textStart() + line.textLength() - 1);
      if (line.cursorToX(u) > x && u > line.textStart()) --u;
      return map_[static_cast<size_t>(u)];
    }
    return std::nullopt;
  }
  size_t caret_at(Bounds b, Point at) const override {
    if (layout_.lineCount() == 0) return 0;
    float x = at.x - b.left() - shift(b), y = at.y - b.top();
    int i = std::clamp(static_cast<int>(y / style_.line_height_px()), 0, layout_.lineCount() - 1);
    QTextLine line = layout_.lineAt(i);
    int u = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
    // A wrapped line's last caret sits before the space it broke at.
    int last = line.textStart() + line.textLength();
    if (i + 1 < layout_.lineCount() && u >= last && last > line.textStart()) u = last - 1;
    return map_[std::clamp<size_t>(static_cast<size_t>(std::max(0, u)), 0, map_.size() - 1)];
  }
  void paint_selection(PaintContext& cx, Bounds b, size_t from, size_t to,
                       Hsla color) const override {
    int u0 = u8_to_u16(map_, from), u1 = u8_to_u16(map_, to);
    float lh = style_.line_height_px();
    for (int i = 0; i < layout_.lineCount(); ++i) {
      QTextLine line = layout_.lineAt(i);
      int a = std::max(u0, line.textStart()),
          e = std::min(u1, line.textStart() + line.textLength());
      if (a >= e) continue;
      float x0 = static_cast<float>(line.cursorToX(a)), x1 = static_cast<float>(line.cursorToX(e));
      cx.fill_rect({{b.left() + shift(b) + std::min(x0, x1), b.top() + lh * static_cast<float>(i)},
                    {std::abs(x1 - x0), lh}},
                   color);
    }
  }
  std::optional<Point> char_middle(Bounds b, size_t index) const override {
    if (index >= map_.back()) return std::nullopt;
    int u = u8_to_u16(map_, index);
    QTextLine line = layout_.lineForTextPosition(u);
    if (!line.isValid()) return std::nullopt;
    int next = u + 1;
    if (next < text_.size() && text_[u].isHighSurrogate()) ++next;
    float x0 = static_cast<float>(line.cursorToX(u)), x1 = static_cast<float>(line.cursorToX(next));
    if (next > line.textStart() + line.textLength()) x1 = x0 + 1;  // the line's last character
    return Point{
        b.left() + shift(b) + (x0 + x1) / 2,
        b.top() + style_.line_height_px() * (static_cast<float>(line.lineNumber()) + 0.5f)};
  }

 private:
  // A one-line block aligned in wider bounds starts right of their left edge.
  float shift(Bounds b) const {
    if (wrap_width_ || style_.align == TextAlign::Left) return 0;
    float spare = b.size.width - size_.width;
    return style_.align == TextAlign::Center ? spare / 2 : spare;
  }

  // The text cut with an ellipsis to fit a width, shaped once for that
  // width: a list that keeps its width draws it every frame.
  struct Elided {
    float width = 0;
    float half_leading = 0, font_ascent = 0;  // the baseline below the top of the bounds
    QTextLayout layout;
    QList<QGlyphRun> runs;
    qreal ascent = 0;
    std::optional<QRectF> ink;
  };
  void paint_elided(PaintContext& cx, QPainter& p, Bounds b) const {
    if (!elided_ || elided_->width != b.size.width) {
      auto e = std::make_unique<Elided>();
      QFontMetricsF fm(layout_.font());
      e->width = b.size.width;
      e->half_leading = (style_.line_height_px() - static_cast<float>(fm.height())) / 2;
      e->font_ascent = static_cast<float>(fm.ascent());
      e->layout.setText(fm.elidedText(text_, Qt::ElideRight, b.size.width));
      e->layout.setFont(layout_.font());
      QTextOption opt;
      opt.setWrapMode(QTextOption::NoWrap);
      e->layout.setTextOption(opt);
      e->layout.setCacheEnabled(true);
      e->layout.beginLayout();
      QTextLine line = e->layout.createLine();
      if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
        e->ascent = line.ascent();
      }
      e->layout.endLayout();
      e->runs = e->layout.glyphRuns();
      elided_ = std::move(e);
    }
    // Where the plain painter's text would stand: its baseline, less the
    // line's ascent that the glyphs' positions carry.
    float baseline = b.top() + elided_->half_leading + elided_->font_ascent;
    QPointF at(b.left(), static_cast<qreal>(baseline) - elided_->ascent);
    p.setPen(qcolor(style_.color));
    auto draw = [&](QPainter& q, QPointF from) {
      for (const auto& run : elided_->runs) q.drawGlyphRun(from, run);
    };
    if (!elided_->ink) elided_->ink = ink_of(elided_->runs);
    std::string key = picture_key('e');
    put_width(key, b.size.width);
    paint_replayed(cx, key, at, *elided_->ink, [&] {
      if (!paint_kept(cx, key, at, *elided_->ink, draw)) draw(p, at);
    });
  }

  // What glyphs may touch, around where they are drawn from (the picture
  // road checks that they kept inside).
  static QRectF ink_of(const QList<QGlyphRun>& runs) {
    QRectF r;
    for (const auto& run : runs) r = r.united(run.boundingRect());
    return r.adjusted(-1, -1, 1, 1);
  }
  std::string picture_key(char road) const {
    std::string k = "text";
    k += road;
    k.append(reinterpret_cast<const char*>(&serial_), sizeof serial_);
    return k;
  }
  static void put_width(std::string& k, float w) {
    k.append(reinterpret_cast<const char*>(&w), sizeof w);
  }
  // Drawn by copying what it left before over the very same pixels, when
  // it was drawn there before.
  static void paint_replayed(PaintContext& cx, const std::string& key, QPointF at,
                             const QRectF& ink, FunctionRef<void()> draw) {
    QRectF r = ink.translated(at);
    Bounds area{{static_cast<float>(std::floor(r.left())), static_cast<float>(std::floor(r.top()))},
                {}};
    area.size = {static_cast<float>(std::ceil(r.right())) - area.left(),
                 static_cast<float>(std::ceil(r.bottom())) - area.top()};
    // A buffer kept between calls; the context takes its own copy at once.
    static std::string k;
    k.assign(key);
    k.append(reinterpret_cast<const char*>(&at), sizeof at);
    cx.paint_replayed(k, area, false, draw);
  }
  // Drawn from the picture the painter keeps of it over one colour, when it can.
  template <class Draw>
  static bool paint_kept(PaintContext& cx, const std::string& key, QPointF at, const QRectF& ink,
                         Draw& draw) {
    QRectF r = ink.translated(at);
    return cx.paint_from_picture(
        key, {static_cast<float>(at.x()), static_cast<float>(at.y())},
        {{static_cast<float>(r.left()), static_cast<float>(r.top())},
         {static_cast<float>(r.width()), static_cast<float>(r.height())}},
        [&](QPainter& q, Point from) { draw(q, QPointF(from.x, from.y)); });
  }

  struct ColouredRun {
    QGlyphRun run;
    QColor color;
  };
  TextStyle style_;
  QString text_;
  std::vector<size_t> map_;
  QTextLayout layout_;
  // Runs with no decoration or background paint as bare glyphs.
  bool plain_ = true;
  mutable std::optional<std::vector<ColouredRun>> glyphs_;
  mutable std::unique_ptr<Elided> elided_;
  mutable std::optional<QRectF> ink_;
  // Names this block's pictures: never the same for two blocks.
  uint64_t serial_ = ++next_serial_;
  static inline uint64_t next_serial_ = 0;
  Size size_;
  std::optional<float> wrap_width_;
};

// The key of a block: every field that changes how it is laid out or drawn,
// as raw bytes (formatting numbers into text each frame costs more than the
// lookup it serves). Every colour goes in whole: blocks that differ only in
// one must not share.
using key::put;
void put(std::string& k, const std::optional<Hsla>& c) {
  put(k, c.has_value());
  if (c) put(k, *c);
}
void put(std::string& k, const Font& f) {
  put(k, f.family);
  put(k, f.fallbacks.size());
  for (const auto& fb : f.fallbacks) put(k, fb);
  put(k, f.weight);
  put(k, static_cast<int>(f.style));
}

void block_key(std::string& k, const std::string& text, const TextStyle& s,
               const std::vector<FontRun>& runs, std::optional<float> wrap) {
  k.clear();
  put(k, s.font);
  put(k, s.color);
  put(k, s.font_size);
  put(k, s.line_height);
  put(k, static_cast<int>(s.white_space));
  put(k, s.truncate);
  put(k, static_cast<int>(s.align));
  put(k, s.underline);
  put(k, s.strikethrough);
  put(k, wrap ? std::lround(*wrap * 8) : -1L);
  put(k, runs.size());
  for (const auto& r : runs) {
    put(k, r.length);
    put(k, r.font);
    put(k, r.color);
    put(k, r.background);
    put(k, r.underline);
    put(k, r.underline_color);
    put(k, r.wavy);
    put(k, r.strikethrough);
  }
  k += text;
}

}  // namespace

struct TextSystem::Impl {
  struct Entry {
    std::shared_ptr<const TextBlock> block;
    uint64_t used = 0;
  };
  std::unordered_map<std::string, Entry> blocks;
  uint64_t frame = 1;
  // Whether each family seen draws Latin at a fixed pitch: measured once a
  // run (the font list is asked for whenever the Settings page opens).
  std::unordered_map<std::string, bool> fixed_latin;
};

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}

TextSystem& TextSystem::get() {
  static TextSystem* ts = new TextSystem();
  return *ts;
}

LineMetrics TextSystem::metrics(const Font& font, float size) {
  QFontMetricsF fm(qfont(font, size));
  return {static_cast<float>(fm.ascent()), static_cast<float>(fm.descent()),
          static_cast<float>(fm.height())};
}

float TextSystem::advance(const Font& font, float size, char32_t ch) {
  QFontMetricsF fm(qfont(font, size));
  char32_t s[1] = {ch};
  return static_cast<float>(fm.horizontalAdvance(QString::fromUcs4(s, 1)));
}

std::shared_ptr<ShapedLine> TextSystem::shape_line(std::string_view text, float size,
                                                   const std::vector<FontRun>& runs,
                                                   std::optional<float> forced_advance) {
  return std::make_shared<QtShapedLine>(std::string(text), size, runs, forced_advance);
}

std::shared_ptr<const TextBlock> TextSystem::block(const std::string& text, const TextStyle& style,
                                                   const std::vector<FontRun>& runs,
                                                   std::optional<float> wrap) {
  // Built in a buffer kept between calls: a block found allocates nothing.
  thread_local std::string found_key;
  block_key(found_key, text, style, runs, wrap);
  auto it = impl_->blocks.find(found_key);
  if (it != impl_->blocks.end()) {
    it->second.used = impl_->frame;
    return it->second.block;
  }
  std::string key = found_key;
  auto b = std::make_shared<QtTextBlock>(text, style, runs, wrap);
  impl_->blocks.emplace(std::move(key), Impl::Entry{b, impl_->frame});
  return b;
}

void TextSystem::end_frame() {
  ++impl_->frame;
  if (impl_->blocks.size() < 4096) return;
  std::erase_if(impl_->blocks, [&](const auto& kv) { return kv.second.used + 4 < impl_->frame; });
}

size_t TextSystem::cached_blocks() const {
  return impl_->blocks.size();
}

base::Status TextSystem::register_fonts(const std::vector<std::span<const unsigned char>>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Qt copies nothing it need not: QByteArray::fromRawData keeps a reference.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(blocks[i].data()),
                                              static_cast<qsizetype>(blocks[i].size()));
    if (QFontDatabase::addApplicationFontFromData(data) < 0)
      return base::fail(
          fmt::format("font {} of {} was refused by the text system", i + 1, blocks.size()));
  }
  return {};
}

void TextSystem::alias_family(const std::string& family, const std::vector<std::string>& targets) {
  QStringList list;
  for (const auto& t : targets) list << qstr(t);
  QFont::insertSubstitutions(qstr(family), list);
  impl_->blocks.clear();  // blocks laid out before drew the family's old face
}

std::vector<std::string> TextSystem::families() {
  std::vector<std::string> out;
  for (const auto& f : QFontDatabase::families()) out.push_back(f.toStdString());
  return out;
}

namespace {

// Whether the family's own regular face (no other family standing in for
// it) writes Latin letters, digits and punctuation, all of one advance: a
// font of symbols alone does not, and a family the database calls
// proportional because of one of its faces does when its letters say so.
bool draws_latin_at_fixed_pitch(const QString& family) {
  QFont font(family);
  font.setPixelSize(20);
  font.setStyleStrategy(QFont::NoFontMerging);
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return false;
  QString bare = family;
  if (int cut = bare.lastIndexOf(QStringLiteral(" [")); cut > 0 && bare.endsWith(']'))
    bare.truncate(cut);
  if (raw.familyName().compare(bare, Qt::CaseInsensitive) != 0) return false;
  static const QString kSample = QStringLiteral("iIlmMW0._aZ");
  for (QChar c : kSample)
    if (!raw.supportsCharacter(c)) return false;
  const QList<quint32> glyphs = raw.glyphIndexesForString(kSample);
  const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
  if (advances.size() != kSample.size() || advances.front().x() <= 0) return false;
  for (const QPointF& a : advances)
    if (std::fabs(a.x() - advances.front().x()) > 0.01) return false;
  return true;
}

}  // namespace

std::vector<std::string> TextSystem::fixed_pitch_families() {
  std::vector<std::string> out;
  for (const auto& f : QFontDatabase::families()) {
    auto [it, fresh] = impl_->fixed_latin.try_emplace(f.toStdString(), false);
    if (fresh) it->second = draws_latin_at_fixed_pitch(f);
    if (!it->second) continue;
    std::string name = f.toStdString();
    // Qt names a family of several foundries "Family [foundry]".
    if (size_t cut = name.rfind(" ["); cut != std::string::npos && name.ends_with(']'))
      name.resize(cut);
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

bool TextSystem::has_hangul_font() {
  return !QFontDatabase::families(QFontDatabase::Korean).isEmpty();
}

namespace {
std::vector<FontRun> font_runs(const std::vector<TextRun>& in, const TextStyle& style) {
  std::vector<FontRun> runs;
  for (const auto& r : in) {
    FontRun fr;
    fr.length = r.length;
    fr.font = style.font;
    if (r.font_family) fr.font.family = *r.font_family;
    if (r.font_weight) fr.font.weight = *r.font_weight;
    if (r.font_style) fr.font.style = *r.font_style;
    fr.color = r.color.value_or(style.color);
    fr.background = r.background;
    fr.underline = r.underline;
    fr.underline_color = r.underline_color;
    fr.wavy = r.wavy;
    fr.strikethrough = r.strikethrough;
    runs.push_back(std::move(fr));
  }
  return runs;
}
}  // namespace

std::vector<TextRun> runs_from_ranges(size_t length, const std::vector<StyledRange>& ranges) {
  std::vector<size_t> cuts{0, length};
  for (const auto& r : ranges) {
    cuts.push_back(std::min(r.start, length));
    cuts.push_back(std::min(r.end, length));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<TextRun> runs;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    TextRun run;
    for (const auto& r : ranges) {
      if (r.start > cuts[k] || r.end < cuts[k + 1] || r.start >= r.end) continue;
      const TextRun& l = r.look;
      if (l.color) run.color = l.color;
      if (l.background) run.background = l.background;
      if (l.font_weight) run.font_weight = l.font_weight;
      if (l.font_style) run.font_style = l.font_style;
      if (l.font_family) run.font_family = l.font_family;
      run.underline = run.underline || l.underline;
      if (l.underline_color) run.underline_color = l.underline_color;
      run.wavy = run.wavy || l.wavy;
      run.strikethrough = run.strikethrough || l.strikethrough;
    }
    run.length = cuts[k + 1] - cuts[k];
    runs.push_back(std::move(run));
  }
  return runs;
}

const std::shared_ptr<const TextBlock>& TextElement::line_block() const {
  if (!line_ || made_in_ != text_style) {
    line_ = TextSystem::get().block(text_, text_style, font_runs(runs_, text_style), std::nullopt);
    wrapped_.reset();
    made_in_ = text_style;
  }
  return line_;
}

const std::shared_ptr<const TextBlock>& TextElement::wrapped_block(float width) const {
  line_block();
  if (!wrapped_ || wrapped_at_ != width) {
    wrapped_ = TextSystem::get().block(text_, text_style, font_runs(runs_, text_style), width);
    wrapped_at_ = width;
  }
  return wrapped_;
}

TextElement::TextElement(std::string text, std::vector<TextRun> runs)
    : text_(std::move(text)), runs_(std::move(runs)) {
  base::runes::drawable_in_place(text_);
}

std::optional<Size> TextElement::measure(std::optional<float> width, std::optional<float>,
                                         LayoutContext&) {
  // The one-line block first: when it fits, wrapping changes nothing.
  Size s = line_block()->size();
  if (!width || s.width <= *width + 0.5f) return s;
  if (text_style.truncate || text_style.white_space == WhiteSpace::NoWrap)
    return Size{*width, s.height};
  return wrapped_block(*width)->size();
}

// The block as painted in the element's bounds: one line when it fits.
std::shared_ptr<const TextBlock> TextElement::shown_block() const {
  const auto& line = line_block();
  bool wraps = text_style.white_space == WhiteSpace::Normal && !text_style.truncate;
  if (!wraps || line->size().width <= bounds.size.width + 0.5f) return line;
  return wrapped_block(bounds.size.width);
}

void TextElement::paint(PaintContext& cx) {
  auto block = shown_block();
  if (Window* w = cx.window())
    if (auto sel = w->selection_in(*this))
      block->paint_selection(cx, bounds, sel->first, sel->second, w->selection_color());
  block->paint(cx, bounds);
}

size_t TextElement::caret_at(Point p) const {
  return shown_block()->caret_at(bounds, p);
}

std::optional<size_t> TextElement::index_at(Point p) const {
  if (!bounds.contains(p)) return std::nullopt;
  return shown_block()->char_at(bounds, p);
}

std::optional<Point> TextElement::point_for_index(size_t index) const {
  return shown_block()->char_middle(bounds, index);
}

std::optional<size_t> TextElement::range_at(Point p) const {
  auto i = index_at(p);
  if (!i) return std::nullopt;
  for (size_t r = 0; r < click_ranges_.size(); ++r)
    if (click_ranges_[r].first <= *i && *i < click_ranges_[r].second) return r;
  return std::nullopt;
}

void TextElement::prepaint(Window&) {
  // Listeners go on here, once the element has its place for the frame.
  if (listening_ || !range_click_ || click_ranges_.empty()) return;
  listening_ = true;
  interact().clicks_pass_on = true;
  interact().click.push_back([this](const ClickEvent& e, EventContext& cx) {
    if (e.keyboard || e.up.button != MouseButton::Left) return;
    auto down = range_at(e.down.position);
    if (!down || range_at(e.up.position) != down) return;
    cx.stop_propagation();
    range_click_(*down, e, cx);
  });
}

std::optional<Cursor> TextElement::cursor_at(Point p) const {
  if (range_click_ && range_at(p)) return Cursor::Pointer;
  return style.cursor;
}

}  // namespace desktop::ui
