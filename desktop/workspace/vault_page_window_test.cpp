// This machine's Doc tab in a real window against a real share that serves
// the built web front (web/dist), in the web engine the program carries:
// the vault page fills its tab, its file tree down to the foot of the left
// panel and the open note down to the bottom of the tab; the open note's
// row, a note's tags and the switcher's pick are tinted. A style the engine
// does not read (a unit newer than it) leaves the page as tall as its words,
// which the heights read from the page show; a colour it does not read
// leaves a background transparent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/testing/testing.h"
#include "desktop/workspace/vault_web_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using window_testing::VaultWebWindow;

std::string long_note() {
  std::string s = "# Home\n\nThe notes of this machine.\n\n";
  for (int i = 1; i <= 40; ++i) s += fmt::format("- item {} of the list\n", i);
  s += "\nSee [[Ideas]].\n";
  return s;
}

TEST_F(VaultWebWindow, TheBuiltPageFillsTheDocTab) {
  ASSERT_NO_FATAL_FAILURE(start(true, {"QUORVEL_DIST=" + base::testing::source_dir() + "/web/dist"},
                                {{"Home.md", long_note()},
                                 {"Ideas.md", "# Ideas\n\nBack to [[Home]]. #idea\n"},
                                 {"sub/Deep.md", "# Deep\n"}}));
  ui::testing::SavePngOnFailure png(*h, "vault-page-fills-tab");
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  // The built page, not the stand-in.
  ASSERT_TRUE(until(
      [&] { return eval(view, "return !!document.querySelector('.vault-app');") == "true"; }));
  ASSERT_TRUE(until([&] {
    return eval(view, "return !!document.querySelector('.tree-note[data-path=\"Home.md\"]');") ==
           "true";
  })) << eval(view, "return document.body.innerText;");
  eval(view, "document.querySelector('.tree-note[data-path=\"Home.md\"]').click();");
  ASSERT_TRUE(until(
      [&] { return eval(view, "return !!document.querySelector('.note-read');") == "true"; }));

  // The bottom and the height of the first element the selector finds, in
  // the page's pixels.
  auto box_of = [&](const std::string& selector) {
    std::string got = eval(view, fmt::format("const e = document.querySelector('{}');"
                                             "if (!e) return [-1, -1];"
                                             "const r = e.getBoundingClientRect();"
                                             "return [Math.round(r.bottom), Math.round(r.height)];",
                                             selector));
    int bottom = -1, high = -1;
    EXPECT_EQ(std::sscanf(got.c_str(), "[%d,%d]", &bottom, &high), 2) << selector << ": " << got;
    return std::pair{bottom, high};
  };
  int inner = std::stoi(eval(view, "return window.innerHeight;"));
  auto tab = h->bounds_of("vault-web-page");
  ASSERT_TRUE(tab);
  // The page is as tall as the tab's web view.
  EXPECT_NEAR(inner, tab->size.height, 2);
  EXPECT_GT(inner, 500);
  auto [app_bottom, app_height] = box_of(".vault-app");
  EXPECT_NEAR(app_height, inner, 2) << "the page fills the tab";
  EXPECT_NEAR(app_bottom, inner, 2);
  // The left panel reaches the bottom; its tree takes what its head and
  // foot leave, far more than a row.
  auto [left_bottom, left_height] = box_of(".vault-left");
  EXPECT_NEAR(left_bottom, inner, 2);
  EXPECT_NEAR(left_height, inner, 2);
  EXPECT_GT(box_of(".left-body").second, inner - 150) << "the tree fills its panel";
  // The note's column reaches the bottom of the tab, and the note goes on
  // below it (it scrolls rather than being cut).
  auto [read_bottom, read_height] = box_of(".note-read");
  EXPECT_NEAR(read_bottom, inner, 2);
  EXPECT_GT(read_height, inner - 200);
  EXPECT_EQ(eval(view,
                 "const e = document.querySelector('.note-read');"
                 "return e.scrollHeight > e.clientHeight;"),
            "true")
      << "a note longer than the tab scrolls in its column";
}

TEST_F(VaultWebWindow, TheBuiltPageTintsWhatIsChosen) {
  ASSERT_NO_FATAL_FAILURE(start(true, {"QUORVEL_DIST=" + base::testing::source_dir() + "/web/dist"},
                                {{"Home.md", "# Home\n\nSee [[Ideas]].\n"},
                                 {"Ideas.md", "# Ideas\n\nBack to [[Home]]. #idea\n"}}));
  ui::testing::SavePngOnFailure png(*h, "vault-page-tints");
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  ASSERT_TRUE(until([&] {
    return eval(view, "return !!document.querySelector('.tree-note[data-path=\"Ideas.md\"]');") ==
           "true";
  })) << eval(view, "return document.body.innerText;");
  eval(view, "document.querySelector('.tree-note[data-path=\"Ideas.md\"]').click();");
  ASSERT_TRUE(until(
      [&] { return eval(view, "return !!document.querySelector('.info-toggle');") == "true"; }));
  // The note's tags are in the right panel, which a page this narrow opens on asking.
  eval(view, "document.querySelector('.info-toggle').click();");
  ASSERT_TRUE(
      until([&] { return eval(view, "return !!document.querySelector('.chip');") == "true"; }));
  eval(view,
       "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true, bubbles: "
       "true}));");
  ASSERT_TRUE(
      until([&] { return eval(view, "return !!document.querySelector('.pick.on');") == "true"; }));
  // The alpha of each one's background: 0 where the engine dropped the colour.
  for (const char* selector : {".tree-note.active", ".chip", ".pick.on"}) {
    std::string alpha = eval(view, fmt::format("const c = getComputedStyle("
                                               "document.querySelector('{}')).backgroundColor;"
                                               "const m = c.match(/rgba?\\(([^)]*)\\)/);"
                                               "if (!m) return c;"
                                               "const p = m[1].split(',');"
                                               "return p.length < 4 ? 1 : Number(p[3]);",
                                               selector));
    EXPECT_NE(alpha, "0") << selector << " has no background";
    EXPECT_NE(alpha, "<no answer>") << selector;
  }
}

// A long note whose headings lie far below its top, the second `between`
// paragraphs below the first.
std::string plan_note(int between = 55) {
  std::string s = "# Plan\n\n";
  for (int i = 1; i <= 55; ++i) s += fmt::format("Line {} of the plan.\n\n", i);
  s += "## Goals\n\nWhat the plan is for.\n\n";
  for (int i = 1; i <= between; ++i) s += fmt::format("More {} of the plan.\n\n", i);
  s += "## Risks\n\nWhat may go wrong.\n\n";
  for (int i = 1; i <= 55; ++i) s += fmt::format("Tail {} of the plan.\n\n", i);
  return s;
}

// A link to a heading of another note opens that note at the heading, in
// Markdown's form and the wiki form, on the first open and when the note is
// open already (shown from its top, its end not drawn yet); 2 s later it is
// still there.
TEST_F(VaultWebWindow, AHeadingLinkOpensItsNoteAtTheHeading) {
  ASSERT_NO_FATAL_FAILURE(
      start(true, {"QUORVEL_DIST=" + base::testing::source_dir() + "/web/dist"},
            {{"Home.md", "# Home\n\nSee [Goals](Plan.md#Goals) and [[Road#Risks]].\n"},
             {"Plan.md", plan_note()},
             // Its Risks far below what the page draws of it until the reader
             // comes near.
             {"Road.md", plan_note(2000)}}));
  ui::testing::SavePngOnFailure png(*h, "vault-page-heading-link");
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  ASSERT_TRUE(until([&] {
    return eval(view, "return !!document.querySelector('.tree-note[data-path=\"Home.md\"]');") ==
           "true";
  })) << eval(view, "return document.body.innerText;");
  // A note in the tab shown, or in a tab of its own (Ctrl held).
  auto open_note = [&](const char* path, bool own_tab) {
    eval(view,
         fmt::format("document.querySelector('.tree-note[data-path=\"{}\"]')"
                     ".dispatchEvent(new MouseEvent('click', {{bubbles: true, ctrlKey: {}}}));",
                     path, own_tab));
    return until([&] {
      return eval(view,
                  "const t = document.querySelector('.vault-tab.active');"
                  "return t ? t.dataset.path : '';") == fmt::format("\"{}\"", path);
    });
  };
  // The open note, and the heading's top less the reading column's.
  auto where = [&](const char* heading) {
    return eval(view, fmt::format("const r = document.querySelector('.note-read');"
                                  "const h = [...r.querySelectorAll('h2')]"
                                  "  .find((e) => e.textContent.trim() === '{}');"
                                  "const at = document.querySelector('.vault-tab.active');"
                                  "return (at ? at.dataset.path : '') + ' ' + (h ?"
                                  "  Math.round(h.getBoundingClientRect().top -"
                                  "  r.getBoundingClientRect().top) : 'none');",
                                  heading));
  };
  auto at_heading = [&](const char* path, const char* heading) {
    auto holds = [&](const std::string& got) {
      auto space = got.find(' ');
      if (space == std::string::npos || got.substr(1, space - 1) != path) return false;
      int top = std::atoi(got.c_str() + space + 1);
      return got.compare(space + 1, 4, "none") != 0 && top >= 0 && top < 60;
    };
    std::string got;
    EXPECT_TRUE(until([&] { return holds(got = where(heading)); })) << heading << ": " << got;
    h->run_for(2s);
    got = where(heading);
    EXPECT_TRUE(holds(got)) << heading << " 2 s later: " << got;
  };
  auto follow = [&](int link) {
    ASSERT_TRUE(until([&] {
      return eval(view, "return document.querySelectorAll('.note-read .doc-link').length;") == "2";
    }));
    eval(view, fmt::format("document.querySelectorAll('.note-read .doc-link')[{}].click();", link));
  };
  {
    SCOPED_TRACE("the first open, a Markdown link");
    ASSERT_TRUE(open_note("Home.md", false));
    follow(0);
    at_heading("Plan.md", "Goals");
  }
  {
    SCOPED_TRACE("open already at its top, a wiki link");
    ASSERT_TRUE(open_note("Road.md", true));
    ASSERT_TRUE(open_note("Home.md", true));
    follow(1);
    at_heading("Road.md", "Risks");
  }
  {
    SCOPED_TRACE("open already, a Markdown link");
    ASSERT_TRUE(open_note("Home.md", true));
    follow(0);
    at_heading("Plan.md", "Goals");
  }
}

// The note's panel (¶) opens over the note where the tab is too narrow to
// keep it beside, and closes on Esc, the keyboard back on what had it.
TEST_F(VaultWebWindow, TheNotesPanelClosesOnEscape) {
  ASSERT_NO_FATAL_FAILURE(
      start(true, {"QUORVEL_DIST=" + base::testing::source_dir() + "/web/dist"},
            {{"Home.md", "# Home\n\n## One\n\nSee [[Ideas]].\n"}, {"Ideas.md", "# Ideas\n"}}));
  ui::testing::SavePngOnFailure png(*h, "vault-page-panel-escape");
  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  ASSERT_TRUE(until([&] {
    return eval(view, "return !!document.querySelector('.tree-note[data-path=\"Home.md\"]');") ==
           "true";
  }));
  eval(view, "document.querySelector('.tree-note[data-path=\"Home.md\"]').click();");
  ASSERT_TRUE(until(
      [&] { return eval(view, "return !!document.querySelector('.info-toggle');") == "true"; }));
  ASSERT_EQ(eval(view, "return window.innerWidth < 1050;"), "true") << "the panel goes over";
  auto shut = [&] {
    return eval(view, "return document.querySelector('.vault-right').classList.contains('shut');");
  };
  ASSERT_EQ(shut(), "true");
  eval(view,
       "const m = document.querySelector('.note-mode'); m.focus();"
       "const b = document.querySelector('.info-toggle');"
       "b.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); b.focus(); b.click();");
  ASSERT_EQ(shut(), "false");
  eval(view,
       "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', "
       "bubbles: true}));");
  EXPECT_EQ(shut(), "true");
  EXPECT_EQ(eval(view, "return document.activeElement.classList.contains('note-mode');"), "true");
}

}  // namespace
}  // namespace desktop::workspace
