// The reading view's picture: heading sizes, row indents, a folded callout
// and the colour of a wikilink, checked by element boxes and pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "base/testing/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/vault_view.h"
#include "desktop/vault/vault_view_testing.h"

namespace desktop::vault {
namespace {

namespace fs = std::filesystem;

// A window showing one vault folder, the notes written into it first.
struct ReadingView : ::testing::Test {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string root = tmp / "notes";
  ui::App app;
  ui::Window* w = nullptr;
  ui::Entity<VaultView> view;
  std::unique_ptr<ui::testing::Harness> harness;

  ReadingView() { fs::create_directories(root); }
  // Opens the vault with the note `path` in a tab, drawn.
  void open(const std::string& path) {
    testing::open_vault_window(app, root, w, view, harness, path);
  }
};

TEST_F(ReadingView, HeadingsRowsCalloutsAndLinksAsDrawn) {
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
  ASSERT_NO_FATAL_FAILURE(open("Page.md"));
  ui::testing::Harness& h = *harness;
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

// A wiki link to a note that does not exist is faded in the note's own
// text; a Markdown link to a note with a heading, in a plain paragraph,
// opens that note at the heading.
TEST_F(ReadingView, AMissingNoteFadesAndAMarkdownLinkOpensItsHeading) {
  std::ofstream(root + "/Page.md") << "Going [[Nowhere]]\n\n[[Plan]]\n\n"
                                      "See [the goals](Plan.md#Goals) first.\n";
  std::string plan = "# Plan\n\n";
  for (int i = 0; i < 80; ++i) plan += "Step " + std::to_string(i) + ".\n\n";
  plan += "## Goals\n\nThe aims.\n";
  std::ofstream(root + "/Plan.md") << plan;
  ASSERT_NO_FATAL_FAILURE(open("Page.md"));
  ui::testing::Harness& h = *harness;
  ui::testing::SavePngOnFailure guard(h, "vault-missing-link");
  const theme::Palette p = theme::app_palette(app);
  ui::Hsla faded = p.accent.alpha(p.accent.a * 0.55f);
  // The faded accent over the page, as painted.
  ui::Hsla over{p.background.h, p.background.s, p.background.l, 1};
  QColor a = QColor::fromHslF(p.accent.h, p.accent.s, p.accent.l),
         bg = QColor::fromHslF(over.h, over.s, over.l);
  auto mix = [&](int x, int y) { return static_cast<int>(y + (x - y) * faded.a); };
  QColor f(mix(a.red(), bg.red()), mix(a.green(), bg.green()), mix(a.blue(), bg.blue()));
  float fh, fs, fl;
  f.getHslF(&fh, &fs, &fl);
  QImage img;
  w->render_to(img);
  auto missing = h.bounds_of("b0-row-0-text"), found = h.bounds_of("b1-row-0-text");
  ASSERT_TRUE(missing && found);
  EXPECT_TRUE(ui::testing::paints(img, *found, p.accent)) << "a live link in the accent";
  EXPECT_FALSE(ui::testing::paints(img, *missing, p.accent, 24)) << "no live link";
  EXPECT_TRUE(ui::testing::paints(img, *missing, ui::Hsla{fh, fs, fl, 1}, 24)) << "faded";

  // The Markdown link: Plan opens with Goals brought into the column's view.
  ASSERT_TRUE(h.click_range("b2", 0));
  h.draw();
  h.draw();
  ASSERT_EQ(view.read(app).active_tab()->path, "Plan.md");
  std::optional<ui::Bounds> goals;
  for (int b = 0; b < 200 && !goals; ++b)
    if (h.text_of("b" + std::to_string(b) + "-text") == "Goals")
      goals = h.bounds_of("b" + std::to_string(b) + "-text");
  auto reading = h.bounds_of("reading");
  ASSERT_TRUE(goals && reading) << "the heading is drawn";
  EXPECT_GE(goals->top(), reading->top() - 1) << "in the reading column's view";
  EXPECT_LE(goals->bottom(), reading->bottom() + 1);
}

// Lists with nothing but words go through the one Markdown element; their
// rows draw their text on one line each, in the pane's width.
TEST_F(ReadingView, PlainListsPaintTheirText) {
  std::ofstream(root + "/Lists.md") << "- alpha words here\n- beta\n\npara\n\n1. one\n2. two\n";
  ASSERT_NO_FATAL_FAILURE(open("Lists.md"));
  ui::testing::Harness& h = *harness;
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
