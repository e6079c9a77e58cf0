// The fit of a pane bar's right-hand group, frame by frame, from the
// widths the last layout measured.
#include "desktop/workspace/pane_bar_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace desktop::workspace {
namespace {

// One frame: the layout before it found the bar, the group and the title
// this wide; the frame then picks its fit.
struct Frame {
  float bar = 0, right = 0, title = 0;
  BarFit want;
  bool refit;
};

void run(BarFitState& s, const std::vector<Frame>& frames, float strip_min, const char* title,
         const char* what) {
  // The frame before drew these controls.
  if (s.controls.empty()) s.controls = "c";
  s.title_text = title;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    s.bar->bounds.size.width = f.bar;
    s.right->bounds.size.width = f.right;
    s.title->bounds.size.width = f.title;
    bool refit = false;
    EXPECT_EQ(choose_bar_fit(s, "c", strip_min, title, refit), f.want) << what << ", frame " << i;
    EXPECT_EQ(refit, f.refit) << what << ", frame " << i;
  }
}

TEST(PaneBarFit, TheGroupShrinksToIconsThenAMenuBeforeTheStripOrTitleIsCut) {
  struct Case {
    const char* what;
    float strip_min;
    const char* title;
    std::vector<Frame> frames;
  };
  const std::vector<Case> cases = {
      {"room for every word",
       150,
       "",
       {{0, 0, 0, BarFit::Full, false},
        {900, 400, 0, BarFit::Full, false},
        {900, 400, 0, BarFit::Full, false}}},
      // 24 of chrome + 150 of strip leave 226 of 400: the words do not fit,
      // the icons (measured next) do.
      {"icons",
       150,
       "",
       {{400, 380, 0, BarFit::Icons, true},
        {400, 190, 0, BarFit::Icons, false},
        {400, 190, 0, BarFit::Icons, false}}},
      {"then the menu",
       150,
       "",
       {{300, 380, 0, BarFit::Icons, true},
        {300, 190, 0, BarFit::Menu, true},
        {300, 40, 0, BarFit::Menu, false}}},
      // The title keeps its words: its width counts against the group.
      {"a title's words",
       150,
       "desk \u203a main",
       {{500, 250, 120, BarFit::Icons, true}, {500, 120, 120, BarFit::Icons, false}}},
  };
  for (const auto& c : cases) {
    BarFitState s;
    run(s, c.frames, c.strip_min, c.title, c.what);
  }
}

TEST(PaneBarFit, AWiderBarGoesBackAndNewControlsAreMeasuredAgain) {
  BarFitState s;
  run(s,
      {{300, 380, 0, BarFit::Icons, true},
       {300, 190, 0, BarFit::Menu, true},
       {300, 40, 0, BarFit::Menu, false},
       // Wide again: the words measured before fit.
       {1000, 40, 0, BarFit::Full, true},
       {1000, 380, 0, BarFit::Full, false}},
      150, "", "wider");
  // Other controls (an agent came): their widths are not known, so the
  // words are drawn once to be measured.
  s.fit = BarFit::Menu;
  s.bar->bounds.size.width = 300;
  bool refit = false;
  EXPECT_EQ(choose_bar_fit(s, "other", 150, "", refit), BarFit::Full);
  EXPECT_TRUE(refit);
}

}  // namespace
}  // namespace desktop::workspace
