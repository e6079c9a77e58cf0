// The reading view's picture: heading sizes, row indents, a folded callout
// and the colour of a wikilink, checked by element boxes and pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/vault_view.h"

namespace desktop::vault {
namespace {

namespace fs = std::filesystem;

TEST(ReadingView, HeadingsRowsCalloutsAndLinksAsDrawn) {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string root = tmp / "notes";
  fs::create_directories(root);
  std::ofstream(root + "/Page.md") << "---\ntags: [x]\n---\n"
                                      "# Big\n"
                                      "## Smaller\n"
                                      "- top [[Other]]\n"
                                      "  - nested #tag\n"
                                      "\n"
                                      "> [!tip]- Folded\n"
                                      "> hidden body\n"
                                      "\n"
                                      "> [!note] Open\n"
                                      "> shown body\n";
  std::ofstream(root + "/Other.md") << "x";
  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  ui::Window* w = ui::testing::open_window(app, {1200, 800});
  ASSERT_NE(w, nullptr);
  auto view = VaultView::make(*w, app, root);
  w->set_root(view);
  ui::testing::Harness h(*w);
  view.update(app, [](VaultView& v, VaultView::Cx& cx) { v.open_note("Page.md", true, cx); });
  h.draw();
  ui::testing::SavePngOnFailure guard(h, "vault-reading");

  // Block ids count the body's blocks: b0 "# Big", b1 "## Smaller", b2 the
  // rows, b3 the folded callout, b4 the open one.
  auto h1 = h.bounds_of("b0-text"), h2 = h.bounds_of("b1-text");
  ASSERT_TRUE(h1 && h2);
  EXPECT_GT(h1->size.height, h2->size.height * 1.15f);
  EXPECT_EQ(h.text_of("b0-text"), "Big");

  auto top = h.bounds_of("b2-row-0-text"), nested = h.bounds_of("b2-row-1-text");
  ASSERT_TRUE(top && nested);
  EXPECT_GT(nested->origin.x, top->origin.x + 10);

  EXPECT_TRUE(h.bounds_of("b3-title"));
  EXPECT_FALSE(h.bounds_of("b3-body"));
  EXPECT_TRUE(h.bounds_of("b4-body"));
  EXPECT_EQ(h.text_of("b4-body"), "shown body");
  ASSERT_TRUE(h.click("b3-title"));
  EXPECT_TRUE(h.bounds_of("b3-body"));
  EXPECT_EQ(h.text_of("b3-body"), "hidden body");

  EXPECT_EQ(h.text_of("props"), "tagsx");

  // The wikilink is drawn in the palette's accent.
  auto link = h.bounds_of("b2-row-0-text");
  ASSERT_TRUE(link);
  std::string png = h.save_png("vault-reading-check");
  ASSERT_FALSE(png.empty());
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  ui::Hsla accent = theme::app_palette(app).accent;
  QColor want = QColor::fromHslF(accent.h, accent.s, accent.l);
  float scale = static_cast<float>(img.width()) / 1200.0f;
  int near = 0;
  for (int y = static_cast<int>(link->origin.y * scale);
       y < static_cast<int>((link->origin.y + link->size.height) * scale); ++y) {
    for (int x = static_cast<int>(link->origin.x * scale);
         x < static_cast<int>((link->origin.x + link->size.width) * scale); ++x) {
      QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
              std::abs(c.blue() - want.blue()) <
          40)
        ++near;
    }
  }
  EXPECT_GT(near, 10);

  // Following the link opens the note in the same tab.
  ASSERT_TRUE(h.click_range("b2-row-0-text", 0));
  EXPECT_EQ(view.read(app).active_tab()->path, "Other.md");
}

}  // namespace
}  // namespace desktop::vault
