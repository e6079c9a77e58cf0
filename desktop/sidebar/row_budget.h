// The sizes of the agents tree's rows, from the sidebar's width, and the
// width budget that decides before layout how much room a row's title gets
// and what a narrow row gives up. Widths of the row's items are fixed
// estimates; no text is measured.
#pragma once

#include <cstdint>

namespace desktop::sidebar {

struct RowSizes {
  float width = 0;      // the sidebar's width W
  float indent = 0;     // g: the level indent of the tree connectors
  float gap = 0;        // between a row's parts
  float card_pad = 0;   // P0: the right padding of a card
  float end_pad = 0;    // P3
  float slot = 0;       // a1: round(9 g / 16)
  float inset = 0;      // a2
  float badge_pad = 0;  // a3
};
// Three steps: below 220, below 300, and from 300 on.
RowSizes row_sizes(float sidebar_width);

// What sits at a row's right end, estimated widths in px.
enum class RightItem {
  None = 0,
  Coordinator = 1,  // the "coordinator" chip: 57.268
  Workers = 2,      // the workers badge: 24.72 compact, else 41.612 + 5.768 per digit
  Subagent = 4,     // the "subagent" badge: 42.127, + 29.767 with the elapsed time
};
struct RightHand {
  RightItem kind = RightItem::None;
  uint64_t workers = 0;  // Workers: the count
  bool nested = false;   // Subagent: drawn under its parent
};

struct RowBudget {
  float title = 0;            // what is left for the title; may be negative
  bool icon = false;          // the command icon stays
  bool compact = false;       // the workers badge is compact
  bool keep_elapsed = false;  // a subagent keeps its elapsed time on the first line
};

// While the title would get less than 48 px, in order: the workers badge
// turns compact, the command icon goes, a subagent's elapsed time moves to
// the second line. What is still short keeps every reduction.
RowBudget row_width_budget(const RowSizes& sizes, uint32_t depth, bool has_children,
                           bool icon_wanted, RightHand item);

// Whether a hovered window row keeps 48 px of its title `title` (from its
// budget) beside the pencil: the window number's box (5.768 px a digit
// and its frame), the pencil and a row gap, and the documents button when
// shown (24.72 px).
bool window_pencil_fits(float title, int64_t index, float gap, bool docs);

}  // namespace desktop::sidebar
