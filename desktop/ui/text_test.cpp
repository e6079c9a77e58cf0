#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "desktop/ui/paint.h"
#include "desktop/ui/text_system.h"

namespace desktop::ui {
namespace {

// Lines with a fixed step put every character in its own slot, whether the
// face has the glyphs (drawn as one glyph run) or not (one at a time).
TEST(TextSystem, FixedStepLinesPutEachCharacterInItsSlot) {
  for (std::string text :
       {std::string("||||"), std::string("\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88")}) {
    FontRun run;
    run.length = text.size();
    run.font = Font{"monospace", {}, 400, FontStyle::Normal};
    run.color = black();
    auto line = TextSystem::get().shape_line(text, 14, {run}, 12.0f);
    size_t chars = text[0] == '|' ? 4 : 3;
    EXPECT_FLOAT_EQ(line->width(), 12.0f * float(chars));
    EXPECT_FLOAT_EQ(line->x_for_index(text.size()), 12.0f * float(chars));
    QImage img(80, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
      QPainter p(&img);
      PaintContext cx(p, nullptr);
      line->paint(cx, {0, 20}, 24);
    }
    // Ink in every slot, none past the last.
    for (size_t slot = 0; slot < chars + 1; ++slot) {
      bool ink = false;
      for (int x = int(slot) * 12; x < int(slot + 1) * 12 && x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
          if (qGray(img.pixel(x, y)) < 128) ink = true;
      EXPECT_EQ(ink, slot < chars) << text << " slot " << slot;
    }
  }
}

// A cached block is one text in one look: texts that differ only in the
// colour they are drawn in are drawn each in its own.
TEST(TextSystem, BlocksOfOneTextInTwoColoursDrawEachItsOwn) {
  auto ink_of = [](const std::shared_ptr<const TextBlock>& block) {
    QImage img(120, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
      QPainter p(&img);
      PaintContext cx(p, nullptr);
      block->paint(cx, {{0, 0}, {120, 30}});
    }
    // The darkest pixel: the middle of a stroke.
    QColor best(Qt::white);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qGray(img.pixel(x, y)) < qGray(best.rgb())) best = QColor(img.pixel(x, y));
    return best;
  };
  struct Case {
    const char* what;
    uint32_t first, second;  // 0xRRGGBB
    bool as_run;
  } cases[] = {
      {"the style's colour", 0xff0000, 0x0000ff, false},
      // These two add up alike when green counts twice red.
      {"a run's colour", 0x800000, 0x004000, true},
  };
  for (const auto& c : cases) {
    TextStyle style;
    style.font_size = 20;
    std::string text = std::string("MMMM ") + c.what;
    auto block_in = [&](uint32_t hex) {
      TextStyle s = style;
      std::vector<FontRun> runs;
      if (c.as_run) {
        FontRun r;
        r.length = text.size();
        r.font = s.font;
        r.color = rgb(hex);
        runs.push_back(r);
      } else {
        s.color = rgb(hex);
      }
      return TextSystem::get().block(text, s, runs, std::nullopt);
    };
    for (uint32_t hex : {c.first, c.second}) {
      QColor got = ink_of(block_in(hex));
      QColor want(QRgb(0xff000000u | hex));
      EXPECT_NEAR(got.red(), want.red(), 40) << c.what << " " << std::hex << hex;
      EXPECT_NEAR(got.green(), want.green(), 40) << c.what << " " << std::hex << hex;
      EXPECT_NEAR(got.blue(), want.blue(), 40) << c.what << " " << std::hex << hex;
    }
  }
}

// A text on one line, in a box wider than it, stands at the left, in the
// middle or at the right of the box as its alignment asks, whether it has
// runs of its own looks (the layout's road) or none (the cached glyphs').
TEST(TextSystem, OneLineTextsAlignInTheirBox) {
  struct Case {
    TextAlign align;
    bool runs;
  };
  for (Case c :
       {Case{TextAlign::Left, false}, Case{TextAlign::Center, false}, Case{TextAlign::Right, false},
        Case{TextAlign::Center, true}, Case{TextAlign::Right, true}}) {
    TextStyle style;
    style.color = rgb(0x202020);
    style.font_size = 13;
    style.align = c.align;
    std::vector<FontRun> runs;
    if (c.runs) {
      FontRun r;
      r.length = 3;
      r.font = style.font;
      r.color = style.color;
      r.underline = true;
      runs.push_back(r);
    }
    auto block = TextSystem::get().block("42%", style, runs, std::nullopt);
    QImage img(160, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
      QPainter p(&img);
      PaintContext cx(p, nullptr);
      block->paint(cx, {{0, 0}, {160, 30}});
    }
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (qGray(img.pixel(x, y)) < 160) {
          if (first < 0) first = x;
          last = x;
        }
    SCOPED_TRACE(static_cast<int>(c.align) * 10 + c.runs);
    ASSERT_GE(first, 0) << "the text is painted inside its box";
    float middle = (static_cast<float>(first + last)) / 2;
    if (c.align == TextAlign::Left) {
      EXPECT_LT(first, 4);
    } else if (c.align == TextAlign::Center) {
      EXPECT_NEAR(middle, 80, 4);
    } else {
      EXPECT_GT(last, 154);
    }
  }
}

// Blocks whose runs carry no decoration or background paint their cached
// glyphs straight away; a transparent background sends the same text down
// the layout's own road. Both must leave the very same pixels.
TEST(TextSystem, CachedGlyphsPaintWhatTheLayoutPaints) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<size_t> cuts;  // run lengths; none: the block has no runs
    std::optional<float> wrap;
  };
  std::vector<Case> cases = {
      {"plain", "status: 42 files changed, 3 ahead", {}, std::nullopt},
      {"wrapped", "a longer line of words that wraps over several rows here", {}, 120.f},
      {"two colours", "session-7 working", {9, 8}, std::nullopt},
      {"accents and a dash", "h\xc3\xa9llo \xe2\x80\x94 caf\xc3\xa9 na\xc3\xafve", {6, 14}, 90.f},
      {"hard break", "first\nsecond line", {5, 13}, std::nullopt},
  };
  auto paint = [](const std::shared_ptr<const TextBlock>& block) {
    QImage img(220, 90, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    PaintContext cx(p, nullptr);
    block->paint(cx, {{3.5f, 2.25f}, block->size()});
    p.end();
    return img;
  };
  TextStyle style;
  style.color = rgb(0x202020);
  style.font_size = 13;
  for (const auto& c : cases) {
    std::vector<FontRun> runs, slow;
    Hsla colours[] = {rgb(0x1d4ed8), rgb(0xb91c1c), rgb(0x15803d)};
    size_t k = 0;
    for (size_t len : c.cuts) {
      FontRun r;
      r.length = len;
      r.font = style.font;
      if (k == 1) r.font.weight = 700;
      r.color = colours[k++ % 3];
      runs.push_back(r);
    }
    if (runs.empty()) {
      FontRun r;
      r.length = c.text.size();
      r.font = style.font;
      r.color = style.color;
      slow.push_back(r);
    } else {
      slow = runs;
    }
    slow.front().background = Hsla{0, 0, 0, 0};
    auto& ts = TextSystem::get();
    QImage fast = paint(ts.block(c.text, style, runs, c.wrap));
    QImage reference = paint(ts.block(c.text, style, slow, c.wrap));
    bool inked = false;
    for (int y = 0; y < fast.height() && !inked; ++y)
      for (int x = 0; x < fast.width(); ++x)
        if (fast.pixel(x, y) != qRgb(255, 255, 255)) inked = true;
    EXPECT_TRUE(inked) << c.name;
    EXPECT_TRUE(fast == reference) << c.name;
    // Painted again from the cache: unchanged.
    EXPECT_TRUE(paint(ts.block(c.text, style, runs, c.wrap)) == fast) << c.name;
  }
}

}  // namespace
}  // namespace desktop::ui

namespace desktop::ui {
namespace {

// The longest unbroken row of ink in a picture on white: a line drawn
// through the text (an underline, a strike) spans the spaces between its
// letters, which the letters alone never do.
int longest_ink_row(const QImage& img) {
  int best = 0;
  for (int y = 0; y < img.height(); ++y) {
    int run = 0;
    for (int x = 0; x < img.width(); ++x) {
      run = qGray(img.pixel(x, y)) < 160 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

// A style's own underline and strike go into its cached block and are
// drawn, with runs or without, cut with an ellipsis or whole.
TEST(TextSystem, StyleDecorationsAreDrawnAndKeptApart) {
  struct Case {
    const char* what;
    bool underline, strike, with_runs, truncated;
  } cases[] = {
      {"underline", true, false, false, false},
      {"strike", false, true, false, false},
      {"underline with runs", true, false, true, false},
      {"strike with runs", false, true, true, false},
      {"underline cut short", true, false, false, true},
      {"strike with runs cut short", false, true, true, true},
  };
  const std::string text = "i i i i i i i i i i i i";
  for (const auto& c : cases) {
    TextStyle style;
    style.font_size = 20;
    style.color = rgb(0x000000);
    style.truncate = c.truncated;
    if (c.truncated) style.white_space = WhiteSpace::NoWrap;
    std::vector<FontRun> runs;
    if (c.with_runs) {
      // Two undecorated runs: the style decorates them.
      for (size_t len : {size_t{6}, text.size() - 6}) {
        FontRun r;
        r.length = len;
        r.font = style.font;
        r.color = style.color;
        runs.push_back(r);
      }
    }
    auto paint = [&](const TextStyle& s, const std::vector<FontRun>& rs) {
      auto block = TextSystem::get().block(text, s, rs, std::nullopt);
      float width = c.truncated ? block->size().width / 2 : block->size().width;
      QImage img(260, 40, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::white);
      QPainter p(&img);
      PaintContext cx(p, nullptr);
      block->paint(cx, {{4, 4}, {width, block->size().height}});
      p.end();
      return std::make_pair(img, width);
    };
    // The plain block first: a key that leaves the decoration out answers
    // it for the decorated style too.
    auto [plain, plain_width] = paint(style, runs);
    TextStyle decorated = style;
    decorated.underline = c.underline;
    decorated.strikethrough = c.strike;
    auto [shown, width] = paint(decorated, runs);
    ASSERT_GT(width, 40) << c.what;
    EXPECT_LT(longest_ink_row(plain), width * 0.3f) << c.what;
    EXPECT_GT(longest_ink_row(shown), width * 0.6f) << c.what;
  }
}

}  // namespace
}  // namespace desktop::ui

namespace desktop::ui {
namespace {

// A block cut with an ellipsis keeps the cut text shaped for its width;
// what it paints stays what the painter's own text drawing of the cut text
// paints, for every width, again from the cache, and at a new width.
TEST(TextSystem, ElidedTextKeptShapedPaintsWhatThePainterPaints) {
  struct Case {
    const char* text;
    float size;
    float weight;
    std::vector<float> widths;
    Point at;
  } cases[] = {
      {"agent working on the parser \xe2\x80\x94 step 4 of 9", 13, 400, {60, 61.5f, 120}, {3, 2}},
      {"h\xc3\xa9llo caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 and more",
       14,
       700,
       {50, 97.25f},
       {4.5f, 7.25f}},
      {"session-42: 3 files changed, 12 insertions", 12, 400, {30, 150}, {0.75f, 1.5f}},
  };
  for (const auto& c : cases) {
    TextStyle style;
    style.font_size = c.size;
    style.font.weight = c.weight;
    style.color = rgb(0x1d2430);
    style.truncate = true;
    style.white_space = WhiteSpace::NoWrap;
    auto block = TextSystem::get().block(c.text, style, {}, std::nullopt);
    for (int round = 0; round < 2; ++round)
      for (float width : c.widths) {
        ASSERT_LT(width, block->size().width) << c.text;
        Bounds b{c.at, {width, block->size().height}};
        QImage shown(220, 40, QImage::Format_ARGB32_Premultiplied), want = shown;
        shown.fill(Qt::white);
        want.fill(Qt::white);
        {
          QPainter p(&shown);
          PaintContext cx(p, nullptr);
          block->paint(cx, b);
        }
        {
          // The plain road: the cut text drawn by the painter at its baseline.
          QPainter p(&want);
          p.setRenderHint(QPainter::Antialiasing, true);
          p.setRenderHint(QPainter::TextAntialiasing, true);
          QFont font;
          font.setFamilies({QString::fromStdString(style.font.family)});
          font.setPointSizeF(std::max(1.0, c.size * 0.75));
          font.setWeight(static_cast<QFont::Weight>(static_cast<int>(c.weight)));
          QFontMetricsF fm(font);
          QString cut = fm.elidedText(QString::fromUtf8(c.text), Qt::ElideRight, width);
          float baseline = b.top() +
                           (style.line_height_px() - static_cast<float>(fm.height())) / 2 +
                           static_cast<float>(fm.ascent());
          p.setPen(QColor(0x1d, 0x24, 0x30));
          p.setFont(font);
          p.drawText(QPointF(b.left(), baseline), cut);
        }
        bool inked = false;
        for (int y = 0; y < shown.height() && !inked; ++y)
          for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != qRgb(255, 255, 255)) inked = true;
        EXPECT_TRUE(inked) << c.text << " at " << width;
        EXPECT_TRUE(shown == want) << c.text << " at " << width << ", round " << round;
      }
  }
}

}  // namespace
}  // namespace desktop::ui

namespace desktop::ui {
namespace {

// A block drawn over one opaque colour is drawn again from the picture
// kept of it, also moved by whole pixels; the pixels stay those of the
// layout's own drawing. Over anything else it is drawn each time.
TEST(TextSystem, TextOverOneColourComesFromKeptPictures) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<size_t> cuts;  // run lengths; none: the block has no runs
  };
  std::vector<Case> cases = {
      {"one colour", "row 4711 \xe2\x80\x94 session-42", {}},
      {"two colours", "session-7 working on it", {9, 14}},
  };
  const QRgb ground = qRgb(0x1e, 0x1f, 0x22);
  TextStyle style;
  style.color = rgb(0xdfe1e5);
  style.font_size = 13;
  for (const auto& c : cases) {
    std::vector<FontRun> runs, slow;
    Hsla colours[] = {rgb(0x5b9cf5), rgb(0xf59e0b)};
    size_t k = 0;
    for (size_t len : c.cuts) {
      FontRun r;
      r.length = len;
      r.font = style.font;
      r.color = colours[k++ % 2];
      runs.push_back(r);
    }
    if (runs.empty()) {
      FontRun r;
      r.length = c.text.size();
      r.font = style.font;
      r.color = style.color;
      slow.push_back(r);
    } else {
      slow = runs;
    }
    // A clear background sends the reference down the layout's road.
    slow.front().background = Hsla{0, 0, 0, 0};
    auto& ts = TextSystem::get();
    auto fast = ts.block(c.text, style, runs, std::nullopt);
    auto reference = ts.block(c.text, style, slow, std::nullopt);
    for (auto format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
      SCOPED_TRACE(format);
      size_t last_replayed = 0;
      auto paint = [&](const std::shared_ptr<const TextBlock>& block, Point at, size_t* kept,
                       bool stain) {
        QImage img(360, 80, format);
        img.fill(ground);
        if (stain)
          img.setPixel(static_cast<int>(at.x) + 6, static_cast<int>(at.y) + 8, qRgb(9, 9, 9));
        QPainter p(&img);
        PaintContext cx(p, nullptr);
        block->paint(cx, {at, block->size()});
        if (kept) *kept = cx.texts_from_pictures(), last_replayed = cx.replayed();
        p.end();
        return img;
      };
      struct Pass {
        Point at;
        size_t kept;  // drawn from a picture
      } passes[] = {
          {{3.25f, 4.5f}, 0},    // first seen: drawn
          {{3.25f, 4.5f}, 0},    // again: drawn, what it left kept
          {{3.25f, 4.5f}, 0},    // again: what it left, copied
          {{10.25f, 15.5f}, 1},  // whole pixels on: its picture over the colour
          {{123.25f, 6.5f}, 1},
      };
      for (const auto& pass : passes) {
        size_t kept = 99;
        QImage shown = paint(fast, pass.at, &kept, false);
        EXPECT_EQ(kept, pass.kept) << c.name << " at " << pass.at.x;
        EXPECT_TRUE(shown == paint(reference, pass.at, nullptr, false))
            << c.name << " at " << pass.at.x;
      }
      // Something else under the text: drawn, and still the layout's pixels;
      // drawn again over those very pixels, what it left is copied.
      for (int round = 0; round < 3; ++round) {
        size_t kept = 99;
        QImage stained = paint(fast, passes[0].at, &kept, true);
        EXPECT_EQ(kept, 0u) << c.name;
        EXPECT_EQ(last_replayed, round >= 1 ? 1u : 0u) << c.name << ", round " << round;
        EXPECT_TRUE(stained == paint(reference, passes[0].at, nullptr, true))
            << c.name << ", round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace desktop::ui
