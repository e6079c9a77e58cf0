// The reading view's picture: heading sizes, row indents, a folded callout
// and the colour of a wikilink, checked by element boxes and pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>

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

// Lists with nothing but words go through the one Markdown element; their
// rows draw their text on one line each, in the pane's width.
TEST(ReadingView, PlainListsPaintTheirText) {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string root = tmp / "notes";
  fs::create_directories(root);
  std::ofstream(root + "/Lists.md") << "- alpha words here\n- beta\n\npara\n\n1. one\n2. two\n";
  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  ui::Window* w = ui::testing::open_window(app, {1200, 800});
  ASSERT_NE(w, nullptr);
  auto view = VaultView::make(*w, app, root);
  w->set_root(view);
  ui::testing::Harness h(*w);
  view.update(app, [](VaultView& v, VaultView::Cx& cx) { v.open_note("Lists.md", true, cx); });
  h.draw();
  ui::testing::SavePngOnFailure guard(h, "vault-plain-lists");
  ui::Hsla text = theme::app_palette(app).text;
  float line = 0;
  for (const char* block : {"b0", "b2"}) {
    ui::Element* list = h.find(block);
    ASSERT_NE(list, nullptr) << block;
    auto b = h.bounds_of(block);
    ASSERT_TRUE(b);
    EXPECT_GT(b->size.width, 400) << block << " takes the pane's width";
    EXPECT_LT(b->size.height, 80) << block << ": two rows of one line each";
    // Each row's text, right of its marker, is painted.
    std::vector<ui::Element*> items;
    std::function<void(ui::Element*)> walk = [&](ui::Element* e) {
      if (e->id == "md-item") items.push_back(e);
      for (auto& c : e->children)
        if (c) walk(c.get());
    };
    walk(list);
    ASSERT_EQ(items.size(), 2u) << block;
    for (ui::Element* item : items) {
      ASSERT_EQ(item->children.size(), 2u);
      ui::Bounds words = item->children[1]->visible;
      EXPECT_GT(words.size.width, 100) << block;
      line = std::max(line, words.size.height);
      QImage img;
      w->render_to(img);
      EXPECT_TRUE(ui::testing::paints(img, words, text)) << block << " row text painted";
    }
  }
  EXPECT_LT(line, 30) << "one line a row";
}

}  // namespace
}  // namespace desktop::vault
