/*
 * Decides which items of a strip are shown from the sizes the last layout measured, so the answer
 * settles over successive frames. fit_tabs is the plain arithmetic on widths; layout_strip feeds
 * it measured or default widths and adds the memory in StripState that damps growing and
 * shrinking. A call pairs the previous call's child_keys with the children's bounds by position,
 * then records the list for the next call, so the caller must add its elements in that recorded
 * order. When needs_frame comes back true, another frame is wanted to use the new measures.
 */
#include "desktop/workspace/strip_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace desktop::workspace {

std::vector<size_t> fit_tabs(const std::vector<float>& widths, float available, float gap,
                             float reserve, float more_width, std::optional<size_t> active) {
  size_t n = widths.size();
  std::vector<size_t> out;
  float total = 0;
  // Each tab is charged a gap after it, the last one too: three tabs of 100 with gap 4 make 312,
  // which 311.5 still holds.
  for (float w : widths) total += w + gap;
  if (available + 0.5f >= total + reserve) {
    for (size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  float budget = available - reserve - more_width;
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (sum + widths[i] + gap > budget) break;
    sum += widths[i] + gap;
    out.push_back(i);
  }
  if (active && *active < n && std::find(out.begin(), out.end(), *active) == out.end()) {
    float need = widths[*active] + gap;
    // Not even the active tab beside the button: the button alone, whose
    // list holds every tab.
    if (need > budget) return {};
    // With a budget of 328 and three tabs of 104 taken (312), an active tab that needs 104 drops
    // one of them: 208 + 104 is 312, which fits.
    while (!out.empty() && budget < need + sum) {
      sum -= widths[out.back()] + gap;
      out.pop_back();
    }
    out.push_back(*active);
  }
  return out;
}

WindowListState window_list_after_click(WindowListState state, uint32_t pane) {
  if (state.open && state.pane == pane) return {false, pane};
  return {true, pane};
}

std::vector<size_t> unmarked_indices(const std::vector<size_t>& list, size_t start, size_t end) {
  std::vector<size_t> out;
  for (size_t i = start; i < end; ++i)
    if (std::find(list.begin(), list.end(), i) == list.end()) out.push_back(i);
  return out;
}

std::vector<size_t> layout_strip(const ui::BoundsRecord& bounds, StripState& st,
                                 const std::vector<std::string>& keys,
                                 const std::vector<std::string>& extras,
                                 std::optional<size_t> active) {
  const ui::Bounds& box = bounds.bounds;
  bool widths_changed = false, shown_width_changed = false;
  std::optional<float> last_left, last_width, last_right;
  // The bounds may hold fewer children than were recorded, none before the first layout; keys
  // without a measure keep their old widths or the defaults below.
  size_t measured = std::min(st.child_keys.size(), bounds.children.size());
  for (size_t p = 0; p < measured; ++p) {
    const auto& [key, in_flow] = st.child_keys[p];
    const ui::Bounds& b = bounds.children[p];
    auto it = st.widths.find(key);
    if (it != st.widths.end() && std::fabs(it->second - b.size.width) > 1.0f) {
      widths_changed = true;
      if (in_flow) shown_width_changed = true;
    }
    // Stored even when it moved by a pixel or less, which is not reported as a change, so rounding
    // in the layout does not clear the shrink memory.
    st.widths[key] = b.size.width;
    if (!in_flow) continue;
    if (last_left) {
      float gap = b.origin.x - (*last_left + *last_width);
      if (gap >= 0) st.gap = gap;
    }
    last_left = b.origin.x;
    last_width = b.size.width;
    last_right = b.origin.x + b.size.width;
  }
  // A shown item that changed width tells that the hidden ones' widths are
  // stale too; a hidden one's new width is that measure itself.
  if (shown_width_changed && st.widths_follow_keys) st.remeasure = true;
  bool overflowed = last_right && *last_right > box.origin.x + box.size.width + 0.5f;

  float gap = st.gap.value_or(4.0f);
  auto cached = [&](const std::string& k, float fallback) {
    auto it = st.widths.find(k);
    return it == st.widths.end() ? fallback : it->second;
  };
  float reserve = extras.empty() ? 0.f : cached(extras[0], 24.f) + gap;
  float more_width = cached(kOverflowKey, 72.f);
  std::vector<float> tab_widths;
  for (const auto& k : keys) tab_widths.push_back(cached(k, 120.f));
  float available = box.size.width;
  auto all = [&] {
    std::vector<size_t> v;
    for (size_t i = 0; i < keys.size(); ++i) v.push_back(i);
    return v;
  };
  auto fit = [&](float width) {
    return fit_tabs(tab_widths, width, gap, reserve, more_width, active);
  };
  auto hysteresis = [&]() {
    auto r1 = fit(available);
    auto r2 = fit(available - 8.f);
    std::vector<size_t> prev = st.visible;
    if (overflowed) {
      std::vector<size_t> next;
      if (r1.size() < prev.size()) {
        next = r1;
      } else {
        next = prev;
        // The fit would drop nothing, yet the row stuck out of the box, so the last item other
        // than the active one goes.
        for (size_t i = next.size(); i-- > 0;)
          if (!active || next[i] != *active) {
            next.erase(next.begin() + static_cast<ptrdiff_t>(i));
            break;
          }
      }
      st.shrunk = true;
      st.shrunk_from = prev.size();
      return next;
    }
    // Growing asks that the longer list also fit in 8 px less, and that it stay below the length
    // that last overflowed: with two shown and shrunk_from 3, a fit of 3 is refused.
    if (r2.size() > prev.size() && !(st.shrunk && r2.size() >= st.shrunk_from)) return r2;
    return prev;
  };

  bool keys_changed = keys != st.prev_tab_keys;
  if (keys_changed && st.widths_follow_keys) {
    // Widths of items that left the list are dropped.
    std::unordered_set<std::string> live(keys.begin(), keys.end());
    live.insert(extras.begin(), extras.end());
    live.insert(kOverflowKey);
    std::erase_if(st.widths, [&](const auto& kv) { return !live.contains(kv.first); });
  }
  std::vector<size_t> visible;
  // Any of these changes makes the old list meaningless, so the fit starts afresh. A width of 0 or
  // less means no layout yet: everything is shown, to be measured.
  if (keys_changed || active != st.prev_active || available != st.container_width) {
    st.shrunk = false;
    visible = available <= 0 ? all() : fit(available);
  } else if (st.visible.empty() || widths_changed) {
    st.shrunk = false;
    if (available <= 0)
      visible = all();
    else if (st.visible.empty())
      visible = fit(available);
    else
      visible = hysteresis();
  } else {
    visible = available <= 0 ? all() : hysteresis();
  }

  std::vector<std::pair<std::string, bool>> children;
  for (size_t i : visible) children.emplace_back(keys[i], true);
  auto hidden = unmarked_indices(visible, 0, keys.size());
  st.measuring.clear();
  for (size_t i : hidden)
    if (!st.widths_follow_keys || st.remeasure || !st.widths.contains(keys[i]))
      st.measuring.push_back(i);
  st.remeasure = false;
  for (size_t i : st.measuring) children.emplace_back(keys[i], false);
  if (!hidden.empty()) children.emplace_back(kOverflowKey, true);
  for (const auto& e : extras) children.emplace_back(e, true);
  // Must be compared before child_keys and container_width are overwritten below.
  st.needs_frame = children != st.child_keys || available != st.container_width;
  st.child_keys = std::move(children);
  st.prev_tab_keys = keys;
  st.prev_active = active;
  st.visible = visible;
  st.container_width = available;
  return visible;
}

}  // namespace desktop::workspace
