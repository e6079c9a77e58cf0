#include "desktop/theme/bundled_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/theme/palette.h"
#include "desktop/ui/text_system.h"

namespace desktop::theme {
namespace {

bool has_family(const std::string& name) {
  auto all = ui::TextSystem::get().families();
  return std::find(all.begin(), all.end(), name) != all.end();
}

// The grid's cell is the advance of "m"; in a monospace face "i", "W" and a
// box-drawing line take the same step.
void expect_monospace_cell(const std::string& family) {
  auto& ts = ui::TextSystem::get();
  ui::Font f = terminal_font(family, false, false);
  float m = ts.advance(f, 13, U'm');
  EXPECT_GT(m, 6.f) << family;
  for (char32_t ch : {U'i', U'W', U'.', U'\u2500'})
    EXPECT_FLOAT_EQ(ts.advance(f, 13, ch), m) << family << " U+" << std::hex << uint32_t(ch);
}

TEST(BundledFonts, TerminalCellIsMonospaceWithAndWithoutTheCarriedFonts) {
  // Only the system's fonts: a family that is not installed falls to the
  // system's monospace, not to its proportional default.
  expect_monospace_cell("MesloLGS NF");
  expect_monospace_cell("No Such Family");
  // The list's last entry, the system's monospace, is one on its own.
  auto& ts = ui::TextSystem::get();
  ui::Font generic{"No Such Family", {"monospace"}, 400, ui::FontStyle::Normal};
  EXPECT_FLOAT_EQ(ts.advance(generic, 13, U'i'), ts.advance(generic, 13, U'm'));

  register_bundled_fonts();
  for (auto name : {kCarriedMonoFamily, kSymbolsFamily, kUiFamily})
    EXPECT_TRUE(has_family(std::string(name))) << name;
  for (const char* family : {"MesloLGS NF", "No Such Family", "DejaVu Sans Mono"})
    expect_monospace_cell(family);
  // The default family is drawn in the carried face, glyph for glyph.
  ui::Font carried{std::string(kCarriedMonoFamily), {}, 400, ui::FontStyle::Normal};
  EXPECT_FLOAT_EQ(ts.advance(terminal_font("MesloLGS NF", false, false), 13, U'm'),
                  ts.advance(carried, 13, U'm'));
}

TEST(BundledFonts, BlocksAreTheCarriedFiles) {
  // Two weights and the symbols; five interface styles; each a TrueType
  // file (its first four bytes 00 01 00 00).
  auto terminal = terminal_font_blocks();
  auto ui_blocks = ui_font_blocks();
  EXPECT_EQ(terminal.size(), 3u);
  EXPECT_EQ(ui_blocks.size(), 5u);
  for (const auto& blocks : {terminal, ui_blocks})
    for (const auto& b : blocks) {
      ASSERT_GT(b.size(), 10000u);
      EXPECT_EQ(b[0], 0);
      EXPECT_EQ(b[1], 1);
      EXPECT_EQ(b[2], 0);
      EXPECT_EQ(b[3], 0);
    }
}

}  // namespace
}  // namespace desktop::theme
