// The flexbox subset: rows and columns with gap, padding, margin, border,
// fixed, relative and automatic sizes, min and max, grow and shrink with
// the CSS freeze loop, align-items/self, justify-content, absolute children
// placed by their insets, scrolling containers, and wrapping rows (items at
// their own sizes, no growing or shrinking). Automatic minimum sizes count
// as 0.
#pragma once

#include <optional>

#include "desktop/ui/element.h"

namespace desktop::ui {

struct LayoutContext {
  Window* window = nullptr;
  long measures = 0;  // leaf measurements made (for tests and benchmarks)
};

// Sets parents, rem sizes and resolved text styles from the root down.
void prepare_tree(Element& root, const TextStyle& base, float rem);

// Lays the tree out in `viewport`: the root takes its own size when its
// style gives one, else the viewport's.
void layout_tree(Element& root, Bounds viewport, LayoutContext& cx);

// The border-box size an element wants, given optionally fixed sides.
Size measure_element(Element& e, std::optional<float> width, std::optional<float> height,
                     LayoutContext& cx);

// Gives the element its bounds and lays out its children.
void place_element(Element& e, Bounds bounds, LayoutContext& cx);

// The flex algorithm: sizes (and, with `place`, positions) the children of
// `e` whose border box is `width` by `height` (nullopt: from content).
// Answers the border-box size.
Size flex_layout(Element& e, std::optional<float> width, std::optional<float> height, bool place,
                 LayoutContext& cx);

// Moves an element and everything inside it.
void translate_tree(Element& e, Point delta);

}  // namespace desktop::ui
