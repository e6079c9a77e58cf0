#include "desktop/ui/uniform_list.h"

#include <algorithm>
#include <cmath>

#include "desktop/ui/layout.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

UniformList::UniformList(std::string list_id, size_t count, RenderRange render)
    : count_(count), render_(std::move(render)) {
  id = std::move(list_id);
  style.overflow_y = Overflow::Scroll;
  style.direction = FlexDirection::Column;
}

std::optional<Size> UniformList::measure(std::optional<float> width, std::optional<float> height,
                                         LayoutContext& cx) {
  float w = width.value_or(0);
  if (height) return Size{w, *height};
  return Size{w, row_height(cx, w) * static_cast<float>(count_)};
}

float UniformList::row_height(LayoutContext& cx, float width) {
  if (item_height_) return *item_height_;
  if (count_ == 0 || !render_) return 0;
  auto rows = render_(0, 1);
  if (rows.empty() || !rows[0]) return 0;
  prepare_tree(*rows[0], text_style, rem);
  item_height_ = measure_element(*rows[0], width, std::nullopt, cx).height;
  return *item_height_;
}

void UniformList::layout_children(LayoutContext& cx) {
  children.clear();
  first_ = last_ = 0;
  if (count_ == 0 || !render_) return;
  const Edges& b = style.border_widths;
  Bounds view = bounds.inset(b.top, b.right, b.bottom, b.left);
  float ih = row_height(cx, view.size.width);
  if (ih <= 0) return;
  ScrollState* s = interactivity && interactivity->scroll ? interactivity->scroll.get() : nullptr;
  float total = ih * static_cast<float>(count_);
  float max = std::max(0.f, total - view.size.height);
  float offset = 0;
  if (s) {
    if (s->scroll_to_child) {
      float top = ih * static_cast<float>(*s->scroll_to_child);
      if (top < s->offset.y)
        s->offset.y = top;
      else if (top + ih > s->offset.y + view.size.height)
        s->offset.y = top + ih - view.size.height;
      s->scroll_to_child.reset();
    }
    s->offset.y = std::clamp(s->offset.y, 0.f, max);
    s->offset.x = 0;
    s->max_offset = {0, max};
    s->viewport = view;
    offset = s->offset.y;
  }
  content_size = {view.size.width, total};
  first_ = std::min(count_, static_cast<size_t>(std::floor(offset / ih)));
  last_ = std::min(count_, static_cast<size_t>(std::ceil((offset + view.size.height) / ih)));
  if (last_ <= first_ && first_ < count_) last_ = first_ + 1;
  auto rows = render_(first_, last_);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]) continue;
    Element& row = *rows[i];
    prepare_tree(row, text_style, rem);
    row.parent = this;
    if (cx.window) cx.window->adopt(*this, row, "row-" + std::to_string(first_ + i));
    float y = view.top() + ih * static_cast<float>(first_ + i) - offset;
    place_element(row, {{view.left(), y}, {view.size.width, ih}}, cx);
    children.push_back(std::move(rows[i]));
  }
}

void scroll_to_item(const ScrollHandle& h, size_t index, float) {
  if (h) h->scroll_to_child = index;
}

}  // namespace desktop::ui
