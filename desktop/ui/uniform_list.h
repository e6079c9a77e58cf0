// A virtual list of rows of one height: only the rows in view are rendered
// and laid out. The row height is given, or measured from the first row.
#pragma once

#include <functional>
#include <vector>

#include "desktop/ui/element.h"

namespace desktop::ui {

class UniformList : public Element {
 public:
  using RenderRange = std::function<std::vector<AnyElement>(size_t first, size_t last)>;
  UniformList(std::string id, size_t count, RenderRange render);

  UniformList& track_scroll(ScrollHandle h) {
    interact().scroll = std::move(h);
    return *this;
  }
  UniformList& item_height(float h) {
    item_height_ = h;
    return *this;
  }
  UniformList& flex_grow(float g = 1) {
    style.grow = g;
    return *this;
  }
  UniformList& size_full() {
    style.width = full();
    style.height = full();
    return *this;
  }
  UniformList& h(Length l) {
    style.height = l;
    return *this;
  }

  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override;
  void layout_children(LayoutContext& cx) override;

  size_t count() const { return count_; }
  // The rows rendered by the last layout: [first, last).
  size_t first_rendered() const { return first_; }
  size_t last_rendered() const { return last_; }

 private:
  float row_height(LayoutContext& cx, float width);
  size_t count_;
  RenderRange render_;
  std::optional<float> item_height_;
  size_t first_ = 0, last_ = 0;
};

inline UniformList uniform_list(std::string id, size_t count, UniformList::RenderRange render) {
  return UniformList(std::move(id), count, std::move(render));
}

// Brings row `index` into view on the next layout.
void scroll_to_item(const ScrollHandle& h, size_t index, float row_height);

}  // namespace desktop::ui
