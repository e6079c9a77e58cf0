/*
 * Checks the frame on a fixed App without a terminal or a share: how the space is divided at given
 * sizes, that lines come out at the exact width, that outside text brings no control codes along,
 * and what the footer, the way-back keys and the logo say.
 */
#include "qv/ui/frame.h"

#include <gtest/gtest.h>

#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {
namespace {

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers every name with an empty string, so app.env sets no NO_COLOR.
    app.env = [](const char*) { return std::string(); };
    app.snap.version = {"host", "tmux", "box1", "1.2.3", "Debian"};
    app.snap.sessions = {{"main", 1, 1, 0, "", "", 0}};
    app.setRoot(makeSessionsView());
  }
  App app;
};

TEST_F(Frame, HeaderHeightBySize) {
  struct {
    // The cases sit on both sides of the 16-row limit. At 200x50 the 10 rows are nine of logo and
    // one of version.
    int w, h, rows;
  } cases[] = {{80, 15, 0}, {80, 16, 6}, {80, 19, 6}, {80, 24, 6}, {120, 40, 6}, {200, 50, 10}};
  for (const auto& c : cases) {
    app.w = c.w;
    app.h = c.h;
    EXPECT_EQ(app.headerRows(), c.rows) << c.w << "x" << c.h;
  }
}

TEST_F(Frame, KeyColumnsAndLogoRoom) {
  struct {
    int w, rows, usage, columns, logo;
  } cases[] = {
      {80, 6, 40, 0, -1},
      {120, 6, 46, 1, 10},
      {200, 10, 46, 2, 72},
      {60, 6, 0, 0, -1},  // a usage column under 30 cells is none
  };
  for (const auto& c : cases) {
    auto k = keyLayout(app, c.w, c.rows);
    EXPECT_EQ(k.usage, c.usage) << c.w;
    EXPECT_EQ(k.columns, c.columns) << c.w;
    EXPECT_EQ(k.logoRoom, c.logo) << c.w;
  }
}

TEST_F(Frame, EveryLineIsTheWidthAndTheHeightIsTheTerminal) {
  // 20x8 is the hard case: no header, and a question longer than the line, which must be cut.
  for (auto [w, h] : {std::pair{80, 24}, {120, 40}, {200, 50}, {20, 8}}) {
    app.w = w;
    app.h = h;
    for (Mode m : {modeNormal, modeCommand, modeConfirm, modePrompt}) {
      app.mode = m;
      app.label = "Kill session main and everything running in it?";
      auto lines = app.render();
      ASSERT_EQ(static_cast<int>(lines.size()), h) << w << "x" << h;
      for (const auto& l : lines) EXPECT_EQ(visibleCells(l), w) << w << "x" << h << ": " << l;
    }
  }
}

TEST_F(Frame, OutsideTextCannotEscape) {
  app.w = 120;
  app.h = 30;
  // The name carries a clipboard sequence, a clear-screen and the one-character form of the escape
  // introducer, U+009B.
  app.snap.sessions = {{"a\x1b]52;c;aGk=\x07\x1b[2J\u009b2Jb", 1, 0, 0, "", "", 0}};
  app.snap.version.hostname = "h\x1b[31m";
  app.shared = "x\x1bP1$r\x1b\\y";
  for (const auto& l : app.render()) {
    EXPECT_EQ(l.find("]52"), std::string::npos);
    EXPECT_EQ(l.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(l.find("\u009b"), std::string::npos);
    EXPECT_EQ(l.find("\x1bP"), std::string::npos);
    // A colour change from the host name must go too, though the frame writes colours of its own.
    EXPECT_EQ(l.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(visibleCells(l), 120);
  }
}

TEST_F(Frame, FooterTrailAndMessage) {
  app.w = 80;
  app.push(makeWindowsView("main"));
  app.push(makePanesView("main", "", ""));
  std::string f = footer(app);
  EXPECT_NE(f.find(std::string(kTrailOther) + " <sessions> "), std::string::npos);
  EXPECT_NE(f.find(std::string(kTrailOther) + " <windows> "), std::string::npos);
  EXPECT_NE(f.find(std::string(kTrailTop) + " <panes> "), std::string::npos);
  // Longer than any room on the line, so it must end in an ellipsis.
  app.say(std::string(200, 'x'), true);
  f = footer(app);
  EXPECT_NE(f.find("…"), std::string::npos);
  EXPECT_NE(f.find(fg(203)), std::string::npos);
  EXPECT_EQ(visibleCells(f), 80);
  // The message has to go first, since the footer prefers it to the error.
  app.flash.clear();
  // The trail takes 35 cells and the error text 52, which would be cut at 80.
  app.w = 120;
  app.snap.err = base::Error("500 Internal Server Error");
  EXPECT_NE(footer(app).find("the share does not answer: 500 Internal Server Error"),
            std::string::npos);
}

TEST_F(Frame, BackKeys) {
  struct {
    bool inTmux, popup;
    std::string mux, back, hint;
  } cases[] = {{true, true, "tmux", "Ctrl-b d", "C-b d"},
               {true, false, "tmux", "Ctrl-b L", "C-b L"},
               {false, false, "zellij", "Ctrl-o d", "C-o d"},
               {false, false, "psmux", "Ctrl-b d", "C-b d"}};
  for (const auto& c : cases) {
    app.inTmux = c.inTmux;
    app.popupOK = c.popup;
    app.snap.version.mux = c.mux;
    EXPECT_EQ(localBack(app), c.back);
    EXPECT_EQ(backHint(app), c.hint);
  }
  EXPECT_TRUE(attaches(*makeSessionsView()));
  EXPECT_FALSE(attaches(*makeTopView()));
}

TEST_F(Frame, LogoFullCompactOrNone) {
  auto full = logo(60, 10, "1.2.3", false);
  ASSERT_EQ(full.size(), 10u);
  EXPECT_EQ(visibleCells(full[0]), 56);
  EXPECT_EQ(visibleCells(full[9]), 56);
  auto compact = logo(20, 6, "1.2.3", false);
  ASSERT_EQ(compact.size(), 1u);
  EXPECT_EQ(visibleCells(compact[0]), 9);
  // Five cells are fewer than the nine of the compact name.
  EXPECT_TRUE(logo(5, 6, "", false).empty());
  for (const auto& l : logo(60, 10, "", true)) EXPECT_EQ(l.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace qv::ui
