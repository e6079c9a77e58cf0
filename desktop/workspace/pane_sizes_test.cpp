// Kept pane sizes: what one read of a pane's tmux window does, given what
// the pane saw before and what layouts.json holds.
#include "desktop/workspace/pane_sizes.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

using K = PaneSizeStep::Kind;

// Two panes side by side, 30 and 69 columns wide; with one column for the border that makes the
// window's 100.
constexpr const char* kTwo = "61ab,100x30,0,0{30x30,0,0,0,69x30,31,0,1}";
// The same two panes with the border elsewhere: 50 + 1 + 49 = 100. Only the text tells it from
// kTwo, since the outer size is equal.
constexpr const char* kEven = "e1c3,100x30,0,0{50x30,0,0,0,49x30,51,0,1}";

// A 100 x 30 window of two panes under a client of the pane's own size.
core::WindowLayout window(std::string text = kTwo) {
  // The defaults pass every condition of the fit check, so a test that changes one field learns
  // what that field does.
  core::WindowLayout l;
  l.id = "@3";
  l.layout = std::move(text);
  l.width = 100;
  l.height = 30;
  l.panes = 2;
  l.client_width = 100;
  l.client_height = 30;
  return l;
}

// Each row starts from the fitting window, changes at most one thing in the read, and names the
// step wanted. The early rows break the fit and must forget whatever was seen or saved; the later
// ones fit and vary the earlier sighting and the kept layout.
TEST(PaneSizes, OneReadOfAPanesWindow) {
  const std::string key = "main/@3";
  struct Case {
    const char* name;
    // Edits the read in place before the step is computed; an empty body leaves the fitting window
    // as it is.
    std::function<void(PaneSizeRead&)> read;
    std::optional<LayoutSeen> seen;
    SavedLayouts saved;
    K want;
    // Left empty for Forget and Nothing, where the step's layout is not compared.
    std::string layout;  // stored or put back
    bool seen_after;
  };
  // The key is a parameter so that a row can also claim a sighting of another window, "main/@1",
  // which must not count for "main/@3".
  auto seen_at = [](std::string k, std::string text, uint16_t w, uint16_t h) {
    return LayoutSeen{std::move(k), {std::move(text), w, h}};
  };
  // The last number is the pane count. It matches the window's 2, so this layout can be put back;
  // the row that keeps 3 panes gets a Store instead.
  SavedLayouts saved_even = {{key, {kEven, 100, 30, 2}}};
  // The height rows trace the limit under a 30-row client: 29 is one short and is stored, 27 is
  // three short and forgets, 31 is taller than the client and forgets.
  std::vector<Case> cases = {
      {"a failed read forgets", [](PaneSizeRead& r) { r.layout.reset(); },
       seen_at(key, kTwo, 100, 30), saved_even, K::Forget, "", false},
      {"a client not of the terminal's size (a resize on its way) forgets",
       [](PaneSizeRead& r) { r.columns = 90; }, seen_at(key, kTwo, 100, 30), saved_even, K::Forget,
       "", false},
      {"a zoomed window forgets", [](PaneSizeRead& r) { r.layout->zoomed = true; }, std::nullopt,
       saved_even, K::Forget, "", false},
      {"a window narrower than its client forgets",
       [](PaneSizeRead& r) { r.layout->width = 99; },
       std::nullopt,
       {},
       K::Forget,
       "",
       false},
      {"a window three rows short of its client forgets",
       [](PaneSizeRead& r) { r.layout->height = 27; },
       std::nullopt,
       {},
       K::Forget,
       "",
       false},
      {"a window taller than its client forgets",
       [](PaneSizeRead& r) { r.layout->height = 31; },
       std::nullopt,
       {},
       K::Forget,
       "",
       false},
      {"first look with nothing kept stores it",
       [](PaneSizeRead&) {},
       std::nullopt,
       {},
       K::Store,
       kTwo,
       true},
      {"a status line's row less still counts",
       [](PaneSizeRead& r) { r.layout->height = 29; },
       std::nullopt,
       {},
       K::Store,
       kTwo,
       true},
      {"seen at this size with this text: nothing", [](PaneSizeRead&) {},
       seen_at(key, kTwo, 100, 30), saved_even, K::Nothing, "", true},
      {"seen at this size with another text: the drag is stored", [](PaneSizeRead&) {},
       seen_at(key, kEven, 100, 30), saved_even, K::Store, kTwo, true},
      {"seen at another size: the kept layout goes back", [](PaneSizeRead&) {},
       seen_at(key, kTwo, 80, 30), saved_even, K::PutBack, kEven, true},
      {"not seen yet: the kept layout goes back", [](PaneSizeRead&) {}, std::nullopt, saved_even,
       K::PutBack, kEven, true},
      {"what was seen on another window does not count", [](PaneSizeRead&) {},
       seen_at("main/@1", kTwo, 100, 30), saved_even, K::PutBack, kEven, true},
      {"a kept layout of other panes is replaced", [](PaneSizeRead&) {}, std::nullopt,
       SavedLayouts{{key, {kEven, 100, 30, 3}}}, K::Store, kTwo, true},
      {"a kept layout that is already there: nothing", [](PaneSizeRead&) {}, std::nullopt,
       SavedLayouts{{key, {kTwo, 100, 30, 2}}}, K::Nothing, "", true},
      {"another session's window of that id is another key",
       [](PaneSizeRead& r) { r.session = "work"; }, std::nullopt, saved_even, K::Store, kTwo, true},
  };
  for (const auto& c : cases) {
    // Made anew for each row, because the row's callback changes it.
    PaneSizeRead read{"main", 100, 30, window()};
    c.read(read);
    PaneSizeStep step = pane_size_step(read, c.seen, c.saved);
    EXPECT_EQ(step.kind, c.want) << c.name;
    if (c.want == K::Store || c.want == K::PutBack) {
      EXPECT_EQ(step.layout.layout, c.layout) << c.name;
      // Uses the session after the row's edit, so the last row expects "work/@3" and finds nothing
      // kept under it.
      EXPECT_EQ(step.key, read.session + "/@3") << c.name;
    }
    if (c.want == K::Store) {
      EXPECT_EQ(step.layout.width, 100) << c.name << ": the client's width";
      // In the status line row this is 29 while the width stays 100.
      EXPECT_EQ(step.layout.height, read.layout->height) << c.name << ": the window's height";
      EXPECT_EQ(step.layout.panes, 2u) << c.name;
    }
    // A mismatch ends the whole test here, while the EXPECT checks above let the remaining rows
    // run.
    ASSERT_EQ(step.seen.has_value(), c.seen_after) << c.name;
    if (step.seen) {
      // After every step that looked, the pane has seen the window as read.
      EXPECT_EQ(step.seen->key, step.key) << c.name;
      // This holds after a put back too: the text noted as seen is the one read, kTwo, and not the
      // kEven that is about to go onto the window.
      EXPECT_EQ(step.seen->layout.layout, kTwo) << c.name;
      EXPECT_EQ(step.seen->layout.width, 100) << c.name;
      EXPECT_EQ(step.seen->layout.height, read.layout->height) << c.name;
    }
  }
}

// A put back that tmux fits to another size is not put back again at the
// next read: what the window then shows is remembered, and a drag after it
// stays.
TEST(PaneSizes, APutBackIsNotFoughtOver) {
  // Kept at 120 columns while the window has 100; the pane count agrees, and the layout is still
  // put back.
  SavedLayouts kept = {{"main/@3", {kEven, 120, 30, 2}}};
  PaneSizeRead read{"main", 100, 30, window(kTwo)};
  auto first = pane_size_step(read, std::nullopt, kept);
  ASSERT_EQ(first.kind, K::PutBack);
  // tmux made its own 100-column version of the 120-column layout.
  read.layout->layout = "aaaa,100x30,0,0{42x30,0,0,0,57x30,43,0,1}";
  // The sighting from the first step holds kTwo at 100x30. The size is the same now but the text
  // is not, so this counts as a change to remember, although `kept` still holds the 120-column
  // layout.
  auto second = pane_size_step(read, first.seen, kept);
  EXPECT_EQ(second.kind, K::Store);
  EXPECT_EQ(second.layout.layout, read.layout->layout);
  read.layout->layout = kTwo;  // the user dragged the border
  // Passing on the sighting of the step before is what makes this work: compared with the
  // 42-column text, kTwo is new again and is stored.
  auto third = pane_size_step(read, second.seen, kept);
  EXPECT_EQ(third.kind, K::Store);
  EXPECT_EQ(third.layout.layout, kTwo);
}

}  // namespace
}  // namespace desktop::workspace
