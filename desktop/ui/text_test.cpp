#include <gtest/gtest.h>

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

}  // namespace
}  // namespace desktop::ui
