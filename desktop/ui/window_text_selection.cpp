/*
 * Maps pointer positions to text positions and a stored selection back to byte ranges. A position
 * is a pair: the index of a text among those of its area, then a byte offset in it. The selection
 * holds such pairs rather than element pointers, so it is resolved against whatever selectables_
 * lists at the time, and the order of that list must match reading order.
 */
#include "desktop/ui/window_text_selection.h"

#include <algorithm>

#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

WindowTextSelection::WindowTextSelection(Window& window) : window_(window) {}

// Where a point falls among an area's texts: the one under it, else the
// last that starts above it (its end when the point is below it), else
// the start of the first.
std::optional<std::pair<size_t, size_t>> WindowTextSelection::selection_point(
    const std::string& area, Point p) const {
  std::optional<std::pair<size_t, size_t>> at;
  size_t n = 0;
  for (const auto& s : selectables_) {
    if (s.area != area) continue;
    const Bounds& b = s.el->bounds;
    if (b.contains(p)) return std::make_pair(n, s.el->caret_at(p));
    if (!at) at = std::make_pair(n, size_t{0});
    // With texts at y 0–20 and 30–50, a point at y 25 gives the end of the first, and one at y 60
    // the end of the second. A point beside a text is clamped into its bounds to find the nearest
    // caret.
    if (b.top() <= p.y) {
      Point inside{std::clamp(p.x, b.left(), b.right()), std::clamp(p.y, b.top(), b.bottom() - 1)};
      at = std::make_pair(n, p.y >= b.bottom() ? s.el->text().size() : s.el->caret_at(inside));
    }
    ++n;
  }
  return at;
}

void WindowTextSelection::start_selection(Point p, const std::vector<Element*>& path) {
  // Read before the reset, so a redraw is requested just when a visible highlight disappears.
  bool shown = selection_ && selection_->anchor != selection_->focus;
  selection_.reset();
  for (Element* e : path) {
    if (!e->interactivity || !e->interactivity->selectable_text) continue;
    const std::string& area = e->gid;
    for (const auto& s : selectables_)
      if (s.area == area && s.el->bounds.contains(p)) {
        auto at = selection_point(area, p);
        // Anchor and focus start equal, which counts as nothing selected until they differ.
        if (at) selection_ = TextSelection{area, *at, *at, true, p, false};
        break;
      }
    break;
  }
  if (shown) window_.invalidate();
}

std::optional<std::pair<size_t, size_t>> WindowTextSelection::selection_in(
    const TextElement& e) const {
  if (!selection_ || selection_->anchor == selection_->focus) return std::nullopt;
  // Pairs compare by text index, then byte, so a backward drag works too: anchor (2,3) and focus
  // (0,5) cover text 0 from byte 5, all of text 1, and text 2 up to byte 3.
  auto [from, to] = std::minmax(selection_->anchor, selection_->focus);
  size_t n = 0;
  for (const auto& s : selectables_) {
    if (s.area != selection_->area) continue;
    if (s.el == &e) {
      if (n < from.first || n > to.first) return std::nullopt;
      // Offsets are clamped because the text may have become shorter since they were taken.
      size_t size = e.text().size();
      size_t a = n == from.first ? std::min(from.second, size) : 0;
      size_t b = n == to.first ? std::min(to.second, size) : size;
      if (a >= b) return std::nullopt;
      return std::make_pair(a, b);
    }
    ++n;
  }
  return std::nullopt;
}

std::string WindowTextSelection::selected_text() const {
  std::string out;
  if (!selection_) return out;
  bool first = true;
  for (const auto& s : selectables_) {
    if (s.area != selection_->area) continue;
    auto r = selection_in(*s.el);
    if (!r) continue;
    if (!first) out += '\n';
    first = false;
    out += s.el->text().substr(r->first, r->second - r->first);
  }
  return out;
}

Hsla WindowTextSelection::selection_color() const {
  return window_.app().has_global<kit::Theme>() ? window_.app().global<kit::Theme>().selection
                                                : rgba(0x3d6fd666);
}

}  // namespace desktop::ui
