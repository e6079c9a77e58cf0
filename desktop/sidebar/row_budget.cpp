/*
 * Works out from the sidebar's width how much room a row's title gets. The width picks the indent
 * and paddings; the budget subtracts these and the right-hand item's estimated width, then gives
 * up parts while the title is too narrow. The pencil check takes the resulting title width and
 * applies the same minimum to it. Nothing is stored between calls, so the caller passes each
 * result on to the next step.
 */
#include "desktop/sidebar/row_budget.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace desktop::sidebar {
namespace {

constexpr float kMinTitle = 48;

int decimal_digits(uint64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

RowSizes row_sizes(float w) {
  RowSizes s;
  s.width = w;
  bool narrow = w < 220, wide = w >= 300;
  s.indent = narrow ? 8 : wide ? 16 : 12;
  s.gap = wide ? 8 : 4;
  s.card_pad = wide ? 6 : 0;
  s.end_pad = wide ? 8 : 0;
  // Halves round away from zero: indent 8 gives 4.5 and so 5, indent 12 gives 6.75 and so 7.
  s.slot = std::round(9 * s.indent / 16);
  s.inset = wide ? 4 : 1;
  s.badge_pad = wide ? 4 : 2;
  return s;
}

RowBudget row_width_budget(const RowSizes& s, uint32_t depth, bool has_children, bool icon_wanted,
                           RightHand item) {
  const float g = s.indent;
  const float d = static_cast<float>(std::min<uint32_t>(depth, 4));
  // Cards a row sits in, its own counted when it has children near the top.
  float cards = static_cast<float>(std::min<uint32_t>(depth > 0 ? depth - 1 : 0, 2)) +
                (has_children && depth < 3 ? 1.f : 0.f);
  float base = s.width - (2 * s.inset + s.slot + g + s.card_pad + s.end_pad + 5) - d * g -
               cards * s.card_pad;
  if (item.kind == RightItem::Subagent) {
    float m = item.nested ? 2 * g - 4 : g - 2;
    // The extra indent is capped by the levels left up to depth 4; at that depth it is 0 and just
    // the 4 px are taken.
    base -= std::max(std::min(m, 4 * g - d * g), 0.f) + 4;
  }
  auto fit = [&](bool icon, bool compact, bool keep) {
    float widths = 10;  // the state slot
    int items = 1;
    if (icon) {
      widths += 13;
      ++items;
    }
    if (item.kind != RightItem::None) {
      float w = 0;
      switch (item.kind) {
        case RightItem::Coordinator:
          w = 57.268f;
          break;
        case RightItem::Workers:
          w = compact ? 24.72f
                      : 41.612f + 5.768f * static_cast<float>(decimal_digits(item.workers));
          break;
        case RightItem::Subagent:
          w = 42.127f + (keep ? 29.767f : 0.f);
          break;
        case RightItem::None:
          break;
      }
      widths += 2 * s.badge_pad + w + 2;
      ++items;
    }
    return base - 8 - widths - s.gap * static_cast<float>(items);
  };
  RowBudget b;
  b.icon = icon_wanted;
  b.keep_elapsed = item.kind == RightItem::Subagent;
  b.title = fit(b.icon, b.compact, b.keep_elapsed);
  // Each test sees the title refitted by the step before, so reductions stop once 48 px is
  // reached. Nine workers at width 180, depth 4, with an icon: 31.62 becomes 54.28 when compact,
  // and the icon stays.
  if (b.title < kMinTitle && item.kind == RightItem::Workers) {
    b.compact = true;
    b.title = fit(b.icon, b.compact, b.keep_elapsed);
  }
  if (b.title < kMinTitle && b.icon) {
    b.icon = false;
    b.title = fit(b.icon, b.compact, b.keep_elapsed);
  }
  if (b.title < kMinTitle && b.keep_elapsed) {
    b.keep_elapsed = false;
    b.title = fit(b.icon, b.compact, b.keep_elapsed);
  }
  return b;
}

bool window_pencil_fits(float title, int64_t index, float gap, bool docs) {
  // The index's characters as written, a minus sign counted.
  float chars = float(std::to_string(index).size());
  // Index -12 with gap 4 and no documents button takes 3 x 5.768 + 34.7625 + 4 = 56.0665, so the
  // title needs about 104.07.
  float left = title - (5.768f * chars + 34.7625f + gap) - (docs ? 24.72f : 0.f);
  return left >= kMinTitle;
}

}  // namespace desktop::sidebar
