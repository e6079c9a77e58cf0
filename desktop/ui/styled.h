// The style builders an element composes (CRTP: `D` is the element, which
// has a `style`, and each setter returns it, so `div().p(4).bg(c)` chains):
// where it sits and how big it is, and how it is painted. Each setter
// writes one field of the style and nothing else.
#pragma once

#include <string>
#include <utility>

#include "desktop/ui/style.h"

namespace desktop::ui {

// Layout: display, position and inset, size, margin and padding, flex.
template <class D>
class LayoutStyled {
 public:
  D& flex() {
    self().style.display = Display::Flex;
    return self();
  }
  D& hidden() {
    self().style.display = Display::None;
    return self();
  }
  // Takes its place in the layout but is neither painted nor hit.
  D& invisible(bool on = true) {
    self().style.invisible = on;
    return self();
  }
  D& flex_row() {
    self().style.direction = FlexDirection::Row;
    return self();
  }
  D& flex_col() {
    self().style.direction = FlexDirection::Column;
    return self();
  }
  D& absolute() {
    self().style.position = Position::Absolute;
    return self();
  }
  D& relative_pos() {
    self().style.position = Position::Relative;
    return self();
  }
  D& top(Length l) {
    self().style.inset.top = l;
    return self();
  }
  D& right(Length l) {
    self().style.inset.right = l;
    return self();
  }
  D& bottom(Length l) {
    self().style.inset.bottom = l;
    return self();
  }
  D& left(Length l) {
    self().style.inset.left = l;
    return self();
  }
  D& inset(Length l) {
    self().style.inset = {l, l, l, l};
    return self();
  }
  D& w(Length l) {
    self().style.width = l;
    return self();
  }
  D& h(Length l) {
    self().style.height = l;
    return self();
  }
  D& size(Length l) {
    self().style.width = l;
    self().style.height = l;
    return self();
  }
  D& size_full() {
    self().style.width = full();
    self().style.height = full();
    return self();
  }
  D& w_full() {
    self().style.width = full();
    return self();
  }
  D& h_full() {
    self().style.height = full();
    return self();
  }
  D& min_w(Length l) {
    self().style.min_width = l;
    return self();
  }
  D& min_h(Length l) {
    self().style.min_height = l;
    return self();
  }
  D& max_w(Length l) {
    self().style.max_width = l;
    return self();
  }
  D& max_h(Length l) {
    self().style.max_height = l;
    return self();
  }
  D& m(Length l) {
    self().style.margin = {l, l, l, l};
    return self();
  }
  D& mx(Length l) {
    self().style.margin.left = self().style.margin.right = l;
    return self();
  }
  D& my(Length l) {
    self().style.margin.top = self().style.margin.bottom = l;
    return self();
  }
  D& mt(Length l) {
    self().style.margin.top = l;
    return self();
  }
  D& mr(Length l) {
    self().style.margin.right = l;
    return self();
  }
  D& mb(Length l) {
    self().style.margin.bottom = l;
    return self();
  }
  D& ml(Length l) {
    self().style.margin.left = l;
    return self();
  }
  D& p(Length l) {
    self().style.padding = {l, l, l, l};
    return self();
  }
  D& px_(Length l) {
    self().style.padding.left = self().style.padding.right = l;
    return self();
  }
  D& py(Length l) {
    self().style.padding.top = self().style.padding.bottom = l;
    return self();
  }
  D& pt(Length l) {
    self().style.padding.top = l;
    return self();
  }
  D& pr(Length l) {
    self().style.padding.right = l;
    return self();
  }
  D& pb(Length l) {
    self().style.padding.bottom = l;
    return self();
  }
  D& pl(Length l) {
    self().style.padding.left = l;
    return self();
  }
  D& gap(Length l) {
    self().style.gap_x = self().style.gap_y = l;
    return self();
  }
  D& flex_grow(float g = 1) {
    self().style.grow = g;
    return self();
  }
  D& flex_shrink(float s = 1) {
    self().style.shrink = s;
    return self();
  }
  D& flex_shrink_0() {
    self().style.shrink = 0;
    return self();
  }
  D& flex_basis(Length l) {
    self().style.basis = l;
    return self();
  }
  D& fill_width(bool on = true) {
    self().style.fill_width = on;
    return self();
  }
  D& flex_1() {
    self().style.grow = 1;
    self().style.shrink = 1;
    self().style.basis = px(0);
    return self();
  }
  D& items(Align a) {
    self().style.align_items = a;
    return self();
  }
  D& items_center() { return items(Align::Center); }
  D& self_align(Align a) {
    self().style.align_self = a;
    return self();
  }
  D& justify(Justify j) {
    self().style.justify = j;
    return self();
  }
  D& justify_center() { return justify(Justify::Center); }
  D& justify_between() { return justify(Justify::SpaceBetween); }
  D& overflow_hidden() {
    self().style.overflow_x = self().style.overflow_y = Overflow::Hidden;
    return self();
  }
  D& overflow_y_scroll() {
    self().style.overflow_y = Overflow::Scroll;
    return self();
  }
  D& overflow_x_scroll() {
    self().style.overflow_x = Overflow::Scroll;
    return self();
  }
  D& flex_wrap() {
    self().style.wrap = true;
    return self();
  }

 private:
  D& self() { return static_cast<D&>(*this); }
};

// Paint: background, border, corners, shadow, opacity, the pointer's shape
// and the text style the element's text inherits.
template <class D>
class PaintStyled {
 public:
  D& bg(Hsla c) {
    self().style.background = c;
    return self();
  }
  D& border(float w) {
    self().style.border_widths = {w, w, w, w};
    return self();
  }
  D& border_t(float w) {
    self().style.border_widths.top = w;
    return self();
  }
  D& border_r(float w) {
    self().style.border_widths.right = w;
    return self();
  }
  D& border_b(float w) {
    self().style.border_widths.bottom = w;
    return self();
  }
  D& border_l(float w) {
    self().style.border_widths.left = w;
    return self();
  }
  D& border_color(Hsla c) {
    self().style.border_color = c;
    return self();
  }
  D& border_dashed() {
    self().style.dashed_border = true;
    return self();
  }
  D& rounded(float r) {
    self().style.corner_radii = Corners::all(r);
    return self();
  }
  D& corners(Corners c) {
    self().style.corner_radii = c;
    return self();
  }
  D& shadow(BoxShadow s) {
    self().style.shadows.push_back(s);
    return self();
  }
  D& opacity(float o) {
    self().style.opacity = o;
    return self();
  }
  D& cursor(Cursor c) {
    self().style.cursor = c;
    return self();
  }
  D& rem_size(float px_) {
    self().style.rem_size = px_;
    return self();
  }
  D& text_color(Hsla c) {
    self().style.text.color = c;
    return self();
  }
  D& text_size(Length l) {
    self().style.text.font_size = l;
    return self();
  }
  D& font_family(std::string f) {
    self().style.text.font_family = std::move(f);
    return self();
  }
  // The family with the families drawn where it has no glyph (or is not
  // installed), as a terminal font names them.
  D& font(const Font& f) {
    self().style.text.font_family = f.family;
    self().style.text.font_fallbacks = f.fallbacks;
    return self();
  }
  D& font_weight(float w) {
    self().style.text.font_weight = w;
    return self();
  }
  D& italic() {
    self().style.text.font_style = FontStyle::Italic;
    return self();
  }
  D& line_height(Length l) {
    self().style.text.line_height = l;
    return self();
  }
  D& whitespace_nowrap() {
    self().style.text.white_space = WhiteSpace::NoWrap;
    return self();
  }
  D& truncate() {
    self().style.text.truncate = true;
    self().style.text.white_space = WhiteSpace::NoWrap;
    return self();
  }
  D& text_align(TextAlign a) {
    self().style.text.align = a;
    return self();
  }

 private:
  D& self() { return static_cast<D&>(*this); }
};

}  // namespace desktop::ui
