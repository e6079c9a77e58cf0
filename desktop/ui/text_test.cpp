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

}  // namespace
}  // namespace desktop::ui
