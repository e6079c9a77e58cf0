// The reading view in a headless window over a temporary vault: embedded
// pictures (PNG and SVG at their size, a wide one no wider than its box,
// a broken one saying why, a picture changed on disk drawn anew), and links
// to a heading, which bring the heading to the top of the reading column,
// also from edit mode and past the blocks drawn at first, as the outline's
// rows do, and from a Markdown link in a plain paragraph; a link to a note
// that does not exist is faded in the text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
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
#include "desktop/vault/vault_view_testing.h"

namespace desktop::vault {
namespace {

namespace fs = std::filesystem;

std::string png(int width, int height, QRgb color) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, "PNG"));
  return bytes.toStdString();
}

// Sizes out of the layout, to a hundredth of a pixel.
::testing::AssertionResult sized(const std::optional<ui::Bounds>& b, float w, float h) {
  if (!b) return ::testing::AssertionFailure() << "not drawn";
  if (std::abs(b->size.width - w) > 0.01f || std::abs(b->size.height - h) > 0.01f)
    return ::testing::AssertionFailure() << b->size.width << " x " << b->size.height;
  return ::testing::AssertionSuccess();
}

struct Reading : ::testing::Test {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string root = tmp / "notes";
  ui::App app;
  ui::Window* w = nullptr;
  ui::Entity<VaultView> view;
  std::unique_ptr<ui::testing::Harness> h;

  void put(const std::string& rel, std::string_view text) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void open(const std::string& note) { testing::open_vault_window(app, root, w, view, h, note); }
  const VaultView& v() { return view.read(app); }
  // The reading block whose heading reads `text`.
  std::string heading_id(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      std::string id = "b" + std::to_string(i) + "-text";
      if (h->find(id) && h->text_of(id) == text) return id;
    }
    return "";
  }
  // Whether the element's top lies at the top of the reading column's view.
  ::testing::AssertionResult at_top(const std::string& id) {
    h->draw();
    auto col = h->bounds_of("reading"), el = h->bounds_of(id);
    if (!col || !el) return ::testing::AssertionFailure() << id << " is not drawn";
    float from_top = el->origin.y - col->origin.y;
    if (from_top < -1 || from_top > 40)
      return ::testing::AssertionFailure() << id << " is " << from_top << " px from the top";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Reading, EmbeddedPicturesAtMostAsWideAsTheirBox) {
  put("img/Pic.png", png(40, 20, 0xff3366cc));
  put("Wide.png", png(3000, 100, 0xff33aa55));
  put("Drawing.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"30\">"
      "<rect width=\"60\" height=\"30\" fill=\"#cc3333\"/></svg>");
  put("Bad.png", "not a picture");
  put("Spec.pdf", "%PDF-1.4");
  put("Other.md", "# Intro\nintro text\n## Part\npart text\n# After\nafter text\n");
  put("Page.md",
      "![[Pic.png]]\n\n![[Wide.png]]\n\n![[Drawing.svg]]\n\n![[Bad.png]]\n\n![[Gone.png]]\n\n"
      "![[Spec.pdf]]\n\n![[Other#part]]\n\n![[Other#Nope]]\n");
  ASSERT_NO_FATAL_FAILURE(open("Page.md"));
  ui::testing::SavePngOnFailure guard(*h, "vault-embeds");

  auto pic = h->bounds_of("b0-picture");
  ASSERT_TRUE(pic);
  EXPECT_TRUE(sized(pic, 40, 20));
  auto svg = h->bounds_of("b2-picture");
  ASSERT_TRUE(svg);
  EXPECT_TRUE(sized(svg, 60, 30));
  auto wide = h->bounds_of("b1-picture"), box = h->bounds_of("b1");
  ASSERT_TRUE(wide && box);
  EXPECT_LT(wide->size.width, box->size.width);
  EXPECT_GT(wide->size.width, 300);
  EXPECT_NEAR(wide->size.height, wide->size.width / 30, 1);
  EXPECT_EQ(h->text_of("b3"), "the picture could not be decoded");
  EXPECT_FALSE(h->find("b3-picture"));
  EXPECT_EQ(h->text_of("b4"), "No note or file \u201cGone.png\u201d.");
  // Another kind of file: its link line; a note's section under its link.
  EXPECT_EQ(h->text_of("b5"), "\u21b3 Spec.pdf");
  EXPECT_EQ(h->text_of("b6-open"), "\u21b3 Other \u203a part");
  std::string section = h->text_of("b6");
  EXPECT_NE(section.find("part text"), std::string::npos) << section;
  EXPECT_EQ(section.find("intro text"), std::string::npos) << section;
  EXPECT_EQ(section.find("after text"), std::string::npos) << section;
  EXPECT_EQ(h->text_of("b7"), "\u21b3 Other \u203a NopeNo heading \u201cNope\u201d in it.");

  // The pictures are painted: their middles in their colours.
  std::string shot = h->save_png("vault-embeds-check");
  QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  float scale = static_cast<float>(img.width()) / 1200.0f;
  auto colour_at = [&](const ui::Bounds& b) {
    return img.pixel(static_cast<int>((b.origin.x + b.size.width / 2) * scale),
                     static_cast<int>((b.origin.y + b.size.height / 2) * scale)) &
           0xffffff;
  };
  EXPECT_EQ(colour_at(*pic), 0x3366ccu);
  EXPECT_EQ(colour_at(*wide), 0x33aa55u);
  EXPECT_EQ(colour_at(*svg), 0xcc3333u);

  // Another program replaces the picture: the next frame shows the new one.
  put("img/Pic.png", png(24, 48, 0xff3366cc));
  struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/img/Pic.png").c_str(), later, 0), 0);
  w->invalidate();
  h->draw();
  EXPECT_TRUE(sized(h->bounds_of("b0-picture"), 24, 48));
}

TEST_F(Reading, ALinkToAHeadingBringsItToTheTop) {
  std::string filler;
  for (int i = 0; i < 40; ++i) filler += "Line " + std::to_string(i) + " of the note.\n\n";
  put("Long.md", "---\ntags: [x]\n---\n# Top\n\n" + filler + "## Deep Part\n\n" + filler);
  std::string many;
  for (int i = 0; i < 400; ++i) many += "# H" + std::to_string(i) + "\n";
  put("Many.md", many);
  put("Page.md", "See [[Long#  deep PART ]] and [[Many#H350]] and [[#Here]]\n\n" + filler +
                     "# Here\n\n" + filler);
  ASSERT_NO_FATAL_FAILURE(open("Page.md"));
  ui::testing::SavePngOnFailure guard(*h, "vault-heading-links");

  // Into another note: its heading at the top, its properties counted.
  ASSERT_TRUE(h->click_range("b0-row-0-text", 0));
  ASSERT_EQ(v().active_tab()->path, "Long.md");
  std::string deep = heading_id("Deep Part");
  ASSERT_FALSE(deep.empty());
  EXPECT_TRUE(at_top(deep));
  EXPECT_GT(v().active_tab()->scroll->offset.y, 100);

  // Past the blocks drawn at first: they are drawn up to the heading.
  view.update(app, [&](VaultView& self, VaultView::Cx& cx) { self.go_back(cx); });
  h->draw();
  ASSERT_EQ(v().active_tab()->path, "Page.md");
  ASSERT_TRUE(h->click_range("b0-row-0-text", 1));
  ASSERT_EQ(v().active_tab()->path, "Many.md");
  h->draw();
  ASSERT_TRUE(h->find("b350-text"));
  EXPECT_EQ(h->text_of("b350-text"), "H350");
  EXPECT_TRUE(at_top("b350-text"));

  // A heading of the same note, from edit mode: back to reading, there.
  view.update(app, [&](VaultView& self, VaultView::Cx& cx) { self.go_back(cx); });
  h->draw();
  ASSERT_EQ(v().active_tab()->path, "Page.md");
  ASSERT_TRUE(h->click("mode"));
  ASSERT_TRUE(v().active_tab()->editing);
  h->draw();
  ASSERT_TRUE(h->click("outgoing-2"));
  EXPECT_EQ(v().active_tab()->path, "Page.md");
  EXPECT_FALSE(v().active_tab()->editing);
  std::string here = heading_id("Here");
  ASSERT_FALSE(here.empty());
  EXPECT_TRUE(at_top(here));

  // A heading the note lacks leaves the column where it was.
  float before = v().active_tab()->scroll->offset.y;
  view.update(app, [&](VaultView& self, VaultView::Cx& cx) {
    self.scroll_to_heading("Nowhere", cx);
    cx.notify();
  });
  h->draw();
  EXPECT_EQ(v().active_tab()->scroll->offset.y, before);

  // The outline's row does the same, from edit mode too.
  view.update(app, [&](VaultView& self, VaultView::Cx& cx) {
    self.scroll_to_block(0, cx);
    cx.notify();
  });
  EXPECT_TRUE(at_top("b0-row-0-text"));
  ASSERT_TRUE(h->click("mode"));
  ASSERT_TRUE(v().active_tab()->editing);
  h->draw();
  ASSERT_TRUE(h->click("outline-0"));
  EXPECT_FALSE(v().active_tab()->editing);
  EXPECT_TRUE(at_top(here));
}

// A wiki link to a note that does not exist is faded in the note's own
// text; a Markdown link to a note with a heading, in a plain paragraph,
// opens that note with the heading at the top.
TEST_F(Reading, AMissingNoteFadesAndAMarkdownLinkOpensItsHeading) {
  put("Page.md", "Going [[Nowhere]]\n\n[[Plan]]\n\nSee [the goals](Plan.md#Goals) first.\n");
  std::string plan = "# Plan\n\n";
  for (int i = 0; i < 80; ++i) plan += "Step " + std::to_string(i) + ".\n\n";
  plan += "## Goals\n\n";
  for (int i = 0; i < 80; ++i) plan += "Aim " + std::to_string(i) + ".\n\n";
  put("Plan.md", plan);
  ASSERT_NO_FATAL_FAILURE(open("Page.md"));
  ui::testing::SavePngOnFailure guard(*h, "vault-missing-link");
  const theme::Palette p = theme::app_palette(app);
  // The faded accent over the page, as painted.
  QColor a = QColor::fromHslF(p.accent.h, p.accent.s, p.accent.l),
         bg = QColor::fromHslF(p.background.h, p.background.s, p.background.l);
  float kept = p.accent.a * 0.55f;
  auto mix = [&](int x, int y) { return static_cast<int>(y + (x - y) * kept); };
  QColor f(mix(a.red(), bg.red()), mix(a.green(), bg.green()), mix(a.blue(), bg.blue()));
  float fh, fs, fl;
  f.getHslF(&fh, &fs, &fl);
  QImage img;
  w->render_to(img);
  auto missing = h->bounds_of("b0-row-0-text"), found = h->bounds_of("b1-row-0-text");
  ASSERT_TRUE(missing && found);
  EXPECT_TRUE(ui::testing::paints(img, *found, p.accent)) << "a live link in the accent";
  EXPECT_FALSE(ui::testing::paints(img, *missing, p.accent, 24)) << "no live link";
  EXPECT_TRUE(ui::testing::paints(img, *missing, ui::Hsla{fh, fs, fl, 1}, 24)) << "faded";

  // The Markdown link: Plan opens with Goals at the top of the column.
  ASSERT_TRUE(h->click_range("b2", 0));
  h->draw();
  ASSERT_EQ(v().active_tab()->path, "Plan.md");
  std::string goals = heading_id("Goals");
  ASSERT_FALSE(goals.empty()) << "the heading is drawn";
  EXPECT_TRUE(at_top(goals));
}

}  // namespace
}  // namespace desktop::vault
