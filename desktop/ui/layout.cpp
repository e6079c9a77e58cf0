/*
 * Turns a tree of styled elements into boxes by two kinds of pass that share flex_layout:
 * measuring answers a size and leaves bounds alone, while placing writes bounds and goes on into
 * the children. prepare_tree has to run first, since it stores the rem that lengths resolve with
 * and empties the measurement caches. layout_tree then places the root, and from there
 * place_element and flex_layout call each other down the tree, asking measure_element wherever a
 * size depends on content. The working lists of a flex pass live in per-thread storage indexed by
 * nesting depth, so a nested pass does not overwrite its caller's.
 */
#include "desktop/ui/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace desktop::ui {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// When resolve gives nothing, as for a relative length whose parent size is unknown, the fallback
// stands in: 0 for edges, gaps and minimums, infinity for maximums.
float len_or(const Length& l, std::optional<float> parent, float rem, float fallback) {
  return resolve(l, parent, rem).value_or(fallback);
}

// All four edges resolve against the width, so a top or bottom edge given as a fraction follows
// the width and not the height.
Edges resolve_edges(const EdgesOf<Length>& e, std::optional<float> parent_w, float rem) {
  return {len_or(e.top, parent_w, rem, 0), len_or(e.right, parent_w, rem, 0),
          len_or(e.bottom, parent_w, rem, 0), len_or(e.left, parent_w, rem, 0)};
}

// Border plus padding.
Edges frame_of(const Element& e, std::optional<float> own_w) {
  // Padding resolves against the element's own width. While that width is still unknown, relative
  // padding counts as 0.
  Edges p = resolve_edges(e.style.padding, own_w, e.rem);
  const Edges& b = e.style.border_widths;
  return {p.top + b.top, p.right + b.right, p.bottom + b.bottom, p.left + b.left};
}

// Absolute children take no part in sizing their container; flex_layout places them in a separate
// loop at its end.
bool in_flow(const Element& c) {
  return c.style.display != Display::None && c.style.position != Position::Absolute;
}

// The working record of one in-flow child. Main and cross mean width and height in a row and the
// reverse in a column, which lets both directions share the same arithmetic. basis is the size
// before flexing, hyp is basis held within min and max, and main is what the freeze loop settles
// on.
struct Item {
  Element* el;
  Edges margin;
  float main_margin, cross_margin;
  std::optional<float> main_def, cross_def;
  float min_main, max_main, min_cross, max_cross;
  Align align;
  float basis, hyp, main, cross;
  float grow;
  bool frozen;
};

// The lower bound wins when the bounds cross: clampf(50, 80, 30) is max(80, min(50, 30)) = 80, so
// a minimum beats a smaller maximum.
float clampf(float v, float lo, float hi) {
  return std::max(lo, std::min(v, hi));
}

// The lists of one flex layout, kept for the next by nesting depth: a frame
// lays out thousands of boxes, each of which would allocate them anew.
struct FlexLists {
  std::vector<Item> items;
  std::vector<float> violation;
  std::vector<Bounds> placed;
};
// Borrows the lists of the current depth for one scope. Leases must end in the reverse order of
// their start, which holds as long as they are locals of nested calls; copying is disabled because
// a second destructor would lower the depth twice.
class FlexListsLease {
 public:
  FlexListsLease() {
    // The lists sit behind unique_ptr so that their addresses stay put when a deeper lease makes
    // kept_ grow while outer leases are in use.
    if (depth_ == kept_.size()) kept_.push_back(std::make_unique<FlexLists>());
    lists_ = kept_[depth_++].get();
    // Only items needs emptying, since flex_layout appends to it; violation and placed are filled
    // afresh with assign before they are read.
    lists_->items.clear();
  }
  ~FlexListsLease() {
    --depth_;
    // A list of very many children does not hold its room for ever.
    if (lists_->items.capacity() > kMaxKept) *lists_ = FlexLists{};
  }
  FlexListsLease(const FlexListsLease&) = delete;
  FlexListsLease& operator=(const FlexListsLease&) = delete;
  FlexLists& operator*() const { return *lists_; }

 private:
  static constexpr size_t kMaxKept = 4096;
  static thread_local std::vector<std::unique_ptr<FlexLists>> kept_;
  // Counts the leases now open on this thread, and so is also the index of the next free entry in
  // kept_.
  static thread_local size_t depth_;
  FlexLists* lists_;
};
thread_local std::vector<std::unique_ptr<FlexLists>> FlexListsLease::kept_;
thread_local size_t FlexListsLease::depth_ = 0;

}  // namespace

void TextStyle::refine(const TextStyleRefinement& r, float rem, float parent_font_size) {
  if (r.color) color = *r.color;
  if (r.font_family) font.family = *r.font_family;
  if (r.font_fallbacks) font.fallbacks = *r.font_fallbacks;
  // The font size is settled before the line height below, which divides by it. Relative sizes
  // refer to the parent's font size, not to the one being replaced.
  if (r.font_size) font_size = resolve(*r.font_size, parent_font_size, rem).value_or(font_size);
  if (r.font_weight) font.weight = *r.font_weight;
  if (r.font_style) font.style = *r.font_style;
  // line_height is kept as a multiple of the font size. A fraction is stored as it is, while 24 px
  // at a font size of 16 becomes 1.5; at a font size of 0 the old value stays, which avoids the
  // division.
  if (r.line_height) {
    if (r.line_height->kind == Length::Kind::Fraction)
      line_height = r.line_height->value;
    else if (auto v = resolve(*r.line_height, std::nullopt, rem); v && font_size > 0)
      line_height = *v / font_size;
  }
  if (r.white_space) white_space = *r.white_space;
  if (r.truncate) truncate = *r.truncate;
  if (r.align) align = *r.align;
  if (r.underline) underline = *r.underline;
  if (r.strikethrough) strikethrough = *r.strikethrough;
}

void prepare_tree(Element& root, const TextStyle& base, float rem) {
  struct Walk {
    static void go(Element& e, Element* parent, const TextStyle& inherited, float rem) {
      e.parent = parent;
      // An override counts for the element's own lengths as well as for its descendants, because
      // e.rem is used just below and passed down.
      e.rem = e.style.rem_size.value_or(rem);
      e.text_style = inherited;
      e.text_style.refine(e.style.text, e.rem, inherited.font_size);
      // Cache entries are keyed by width and height only, so a change of style or content would go
      // unnoticed without this reset.
      e.cache = {};
      for (auto& c : e.children)
        if (c) go(*c, &e, e.text_style, e.rem);
    }
  };
  Walk::go(root, nullptr, base, rem);
}

// Minimum and maximum sizes are not applied here; flex_layout clamps the answer itself.
Size measure_element(Element& e, std::optional<float> width, std::optional<float> height,
                     LayoutContext& cx) {
  if (e.style.display == Display::None) return {0, 0};
  // Sizes the element fixes itself (not relative ones) hold when not given.
  if (!width) width = resolve(e.style.width, std::nullopt, e.rem);
  if (!height) height = resolve(e.style.height, std::nullopt, e.rem);
  if (width && height) return {*width, *height};
  // Two entries suit the two questions flex_layout may ask of one child: its main size under a
  // cross hint, then its cross size at the final main size.
  auto& c = e.cache;
  for (int i = 0; i < 2; ++i)
    if (c.valid[i] && c.w[i] == width && c.h[i] == height) return c.size[i];
  Size out;
  // The leaf is asked about its content box, so the frame comes off the given sides here and is
  // added again to the sides the leaf reports.
  Edges fr = frame_of(e, width);
  std::optional<float> cw, ch;
  if (width) cw = std::max(0.f, *width - fr.left - fr.right);
  if (height) ch = std::max(0.f, *height - fr.top - fr.bottom);
  // An element that answers nothing is a container, and its size comes from its children through a
  // flex pass that does not place.
  if (auto leaf = e.measure(cw, ch, cx)) {
    ++cx.measures;
    out = {width.value_or(leaf->width + fr.left + fr.right),
           height.value_or(leaf->height + fr.top + fr.bottom)};
  } else {
    out = flex_layout(e, width, height, false, cx);
  }
  int slot = c.next;
  c.valid[slot] = true;
  c.w[slot] = width;
  c.h[slot] = height;
  c.size[slot] = out;
  // The slots are filled in turn, so a third distinct question replaces the older answer.
  c.next = 1 - slot;
  return out;
}

// Shifts finished bounds by the same amount throughout, without measuring or laying out again.
void translate_tree(Element& e, Point d) {
  e.bounds = e.bounds.translated(d);
  for (auto& c : e.children)
    if (c) translate_tree(*c, d);
}

void place_element(Element& e, Bounds b, LayoutContext& cx) {
  // Bounds must be set before the children are laid out, because layout_children takes its size
  // from them and the flex pass its origin.
  e.bounds = b;
  if (e.style.display == Display::None) return;
  e.layout_children(cx);
}

void Element::layout_children(LayoutContext& cx) {
  if (children.empty()) return;
  flex_layout(*this, bounds.size.width, bounds.size.height, true, cx);
}

void layout_tree(Element& root, Bounds viewport, LayoutContext& cx) {
  // Relative root sizes are shares of the viewport: 0.5 of a width of 200 gives 100.
  float w = resolve(root.style.width, viewport.size.width, root.rem).value_or(viewport.size.width);
  float h =
      resolve(root.style.height, viewport.size.height, root.rem).value_or(viewport.size.height);
  place_element(root, {viewport.origin, {w, h}}, cx);
}

namespace {

// A wrapping row: each item at its own size, lines broken before an item
// that would pass the inner width, items aligned across within their line.
Size wrap_layout(Element& e, std::optional<float> width, std::optional<float> height, bool place,
                 LayoutContext& cx) {
  const float rem = e.rem;
  Edges fr = frame_of(e, width);
  std::optional<float> inner_w, inner_h;
  if (width) inner_w = std::max(0.f, *width - fr.left - fr.right);
  if (height) inner_h = std::max(0.f, *height - fr.top - fr.bottom);
  float gap_x = len_or(e.style.gap_x, inner_w, rem, 0);
  float gap_y = len_or(e.style.gap_y, inner_h, rem, 0);
  struct Placed {
    Element* el;
    Edges margin;
    Size size;
  };
  // Starting with one empty line keeps lines.back() valid. With no in-flow children it stays empty
  // and adds no height.
  std::vector<std::vector<Placed>> lines(1);
  float x = 0, widest = 0;
  for (auto& cp : e.children) {
    if (!cp || !in_flow(*cp)) continue;
    Element& c = *cp;
    Edges m = resolve_edges(c.style.margin, inner_w, c.rem);
    Size s = measure_element(c, resolve(c.style.width, inner_w, c.rem),
                             resolve(c.style.height, inner_h, c.rem), cx);
    float outer = s.width + m.left + m.right;
    // An empty line is never broken, so an item wider than the row still gets a line of its own.
    // With inner width 100, gap 10 and three items of 40, x goes 40, then 90; the third would
    // reach 140 and starts a new line at 40. Without a known width everything stays on one line.
    if (!lines.back().empty() && inner_w && x + gap_x + outer > *inner_w) {
      lines.emplace_back();
      x = 0;
    }
    x += (lines.back().empty() ? 0 : gap_x) + outer;
    widest = std::max(widest, x);
    lines.back().push_back({&c, m, s});
  }
  float y = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    auto& line = lines[li];
    if (line.empty()) continue;
    float line_h = 0;
    for (auto& p : line) line_h = std::max(line_h, p.size.height + p.margin.top + p.margin.bottom);
    if (place) {
      float lx = 0;
      for (auto& p : line) {
        float outer_h = p.size.height + p.margin.top + p.margin.bottom;
        Align a = p.el->style.align_self.value_or(e.style.align_items);
        // Items here keep their measured height, so Stretch is treated like Start.
        float dy = a == Align::Center ? (line_h - outer_h) / 2
                   : a == Align::End  ? line_h - outer_h
                                      : 0;
        Point origin{e.bounds.origin.x + fr.left + lx + p.margin.left,
                     e.bounds.origin.y + fr.top + y + dy + p.margin.top};
        place_element(*p.el, {origin, p.size}, cx);
        lx += p.size.width + p.margin.left + p.margin.right + gap_x;
      }
    }
    // The row gap goes between lines only, not below the last one.
    y += line_h + (li + 1 < lines.size() ? gap_y : 0);
  }
  return {width.value_or(widest + fr.left + fr.right), height.value_or(y + fr.top + fr.bottom)};
}

}  // namespace

Size flex_layout(Element& e, std::optional<float> width, std::optional<float> height, bool place,
                 LayoutContext& cx) {
  // Wrapping applies to rows alone; a column with wrap set carries on with the single-line
  // algorithm below.
  if (e.style.wrap && e.style.direction == FlexDirection::Row)
    return wrap_layout(e, width, height, place, cx);
  const bool row = e.style.direction == FlexDirection::Row;
  const float rem = e.rem;
  Edges fr = frame_of(e, width);
  std::optional<float> inner_w, inner_h;
  if (width) inner_w = std::max(0.f, *width - fr.left - fr.right);
  if (height) inner_h = std::max(0.f, *height - fr.top - fr.bottom);
  std::optional<float> inner_main = row ? inner_w : inner_h;
  std::optional<float> inner_cross = row ? inner_h : inner_w;
  float gap = len_or(row ? e.style.gap_x : e.style.gap_y, inner_main, rem, 0);
  bool main_scrolls = (row ? e.style.overflow_x : e.style.overflow_y) == Overflow::Scroll;

  // The lease must live until the end of the function: items, violation and placed are references
  // into it, and placing the children opens deeper leases in between.
  FlexListsLease lease;
  std::vector<Item>& items = (*lease).items;
  items.reserve(e.children.size());
  for (auto& cp : e.children) {
    if (!cp || !in_flow(*cp)) continue;
    Element& c = *cp;
    Item it{};
    it.el = &c;
    it.margin = resolve_edges(c.style.margin, inner_w, c.rem);
    it.main_margin = row ? it.margin.left + it.margin.right : it.margin.top + it.margin.bottom;
    it.cross_margin = row ? it.margin.top + it.margin.bottom : it.margin.left + it.margin.right;
    auto cw = resolve(c.style.width, inner_w, c.rem), ch = resolve(c.style.height, inner_h, c.rem);
    it.main_def = row ? cw : ch;
    it.cross_def = row ? ch : cw;
    it.min_main = len_or(row ? c.style.min_width : c.style.min_height, inner_main, c.rem, 0);
    it.max_main = len_or(row ? c.style.max_width : c.style.max_height, inner_main, c.rem, kInf);
    it.min_cross = len_or(row ? c.style.min_height : c.style.min_width, inner_cross, c.rem, 0);
    it.max_cross = len_or(row ? c.style.max_height : c.style.max_width, inner_cross, c.rem, kInf);
    it.align = c.style.align_self.value_or(e.style.align_items);
    // fill_width means a grow factor of at least 1, but only in a row, where width is the main
    // axis.
    it.grow = row && c.style.fill_width ? std::max(c.style.grow, 1.f) : c.style.grow;
    // The content is measured at the cross size it is expected to get, which matters where one
    // side depends on the other, such as text that wraps to a column's width.
    std::optional<float> cross_hint = it.cross_def;
    if (!cross_hint && it.align == Align::Stretch && inner_cross)
      cross_hint = clampf(*inner_cross - it.cross_margin, it.min_cross, it.max_cross);
    std::optional<float> basis;
    // The starting size comes from the basis, else the definite main size, else the content. The
    // measurement is the costly step and is left out when either of the first two resolves.
    if (!c.style.basis.is_auto()) basis = resolve(c.style.basis, inner_main, c.rem);
    if (!basis) basis = it.main_def;
    if (!basis) {
      Size s = row ? measure_element(c, std::nullopt, cross_hint, cx)
                   : measure_element(c, cross_hint, std::nullopt, cx);
      basis = row ? s.width : s.height;
    }
    it.basis = *basis;
    it.hyp = clampf(it.basis, it.min_main, it.max_main);
    it.main = it.hyp;
    items.push_back(it);
  }

  const size_t n = items.size();
  float gaps = n > 1 ? gap * static_cast<float>(n - 1) : 0;
  float sum_hyp = gaps;
  for (auto& it : items) sum_hyp += it.hyp + it.main_margin;

  // Flexible lengths, by the freeze loop.
  if (inner_main && n > 0) {
    // Whether the line grows or shrinks is decided once, from the clamped sizes, and holds for all
    // rounds of the loop.
    float free = *inner_main - sum_hyp;
    bool grow = free > 0;
    // A container that scrolls along the main axis lets its items overflow at full size and does
    // not shrink them.
    if (free != 0 && !(free < 0 && main_scrolls)) {
      for (auto& it : items) {
        // Items that cannot move in the chosen direction are fixed from the start: those with no
        // factor, and those whose clamp already pulled them the other way, such as a basis above
        // its maximum when growing.
        it.frozen = grow ? it.grow <= 0 : it.el->style.shrink <= 0;
        if (grow && it.basis > it.hyp) it.frozen = true;
        if (!grow && it.basis < it.hyp) it.frozen = true;
        if (it.frozen) it.main = it.hyp;
      }
      std::vector<float>& violation = (*lease).violation;
      violation.assign(n, 0.f);
      // A round with a nonzero total violation freezes at least one item, so the loop makes
      // progress each time; the limit of 64 bounds the work on long lines.
      for (int round = 0; round < 64; ++round) {
        bool any = false;
        float used = gaps, factors = 0;
        for (auto& it : items) {
          // Unfrozen items count with their basis, not with last round's result, so the space is
          // shared out anew each round.
          used += (it.frozen ? it.main : it.basis) + it.main_margin;
          if (!it.frozen) {
            any = true;
            factors += grow ? it.grow : it.el->style.shrink * it.basis;
          }
        }
        if (!any) break;
        float remaining = *inner_main - used;
        if (grow) {
          float sum_grow = 0;
          for (auto& it : items)
            if (!it.frozen) sum_grow += it.grow;
          // Factors that add up to less than 1 claim only that part of the free space: one item
          // with basis 0 and grow 0.5 in a width of 100 gets 50.
          if (sum_grow < 1) remaining = std::min(remaining, (*inner_main - sum_hyp) * sum_grow);
        }
        float total_violation = 0;
        std::fill(violation.begin(), violation.end(), 0.f);
        for (size_t i = 0; i < n; ++i) {
          auto& it = items[i];
          if (it.frozen) continue;
          float share = 0;
          // When shrinking, the factors add up to 0 if the remaining items all have a basis of 0;
          // they then get no share, and nothing is divided by 0.
          if (factors > 0) {
            float f = grow ? it.grow : it.el->style.shrink * it.basis;
            share = remaining * f / factors;
          }
          float unclamped = it.basis + share;
          it.main = clampf(unclamped, it.min_main, it.max_main);
          violation[i] = it.main - unclamped;
          total_violation += violation[i];
        }
        // Only items on the side of the total violation are fixed. Take width 200, basis 100 with
        // minimum 80, and basis 300, both with shrink 1. The first round gives 50, raised to 80,
        // and 150, a total violation of +30, so the first item freezes. The second round has 200 -
        // 380 = -180 left and brings the other to 120.
        for (size_t i = 0; i < n; ++i) {
          auto& it = items[i];
          if (it.frozen) continue;
          if (total_violation == 0 || (total_violation > 0 && violation[i] > 0) ||
              (total_violation < 0 && violation[i] < 0))
            it.frozen = true;
        }
        if (total_violation == 0) break;
      }
    }
  }

  // Cross sizes.
  float line_cross = 0;
  // This has to follow the freeze loop, because an automatic cross size is measured at the final
  // main size.
  for (auto& it : items) {
    if (it.cross_def) {
      it.cross = clampf(*it.cross_def, it.min_cross, it.max_cross);
    } else if (it.align == Align::Stretch && inner_cross) {
      it.cross = clampf(*inner_cross - it.cross_margin, it.min_cross, it.max_cross);
    } else {
      Size s = row ? measure_element(*it.el, it.main, std::nullopt, cx)
                   : measure_element(*it.el, std::nullopt, it.main, cx);
      it.cross = clampf(row ? s.height : s.width, it.min_cross, it.max_cross);
    }
    line_cross = std::max(line_cross, it.cross + it.cross_margin);
  }
  // With no cross size given, the line is as thick as its thickest item, known only after the loop
  // above, and stretched items are then brought up to it. Items with their own cross size keep it.
  if (!inner_cross) {
    for (auto& it : items)
      if (!it.cross_def && it.align == Align::Stretch)
        it.cross = clampf(line_cross - it.cross_margin, it.min_cross, it.max_cross);
  }

  float used_main = gaps;
  for (auto& it : items) used_main += it.main + it.main_margin;
  float final_main = inner_main.value_or(used_main);
  float final_cross = inner_cross.value_or(line_cross);
  float inner_fw = row ? final_main : final_cross;
  float inner_fh = row ? final_cross : final_main;
  Size out{width.value_or(inner_fw + fr.left + fr.right),
           height.value_or(inner_fh + fr.top + fr.bottom)};
  // Measuring ends here, before bounds, content_size or scroll state are touched.
  if (!place) return out;

  // Positions.
  const Point content_origin{e.bounds.origin.x + fr.left, e.bounds.origin.y + fr.top};
  // Negative when items overflow. End and Center then start before the content origin, while the
  // spacing modes fall back to Start.
  float leftover = final_main - used_main;
  float offset = 0, spacing = 0;
  switch (e.style.justify) {
    case Justify::Start:
      break;
    case Justify::End:
      offset = leftover;
      break;
    case Justify::Center:
      offset = leftover / 2;
      break;
    case Justify::SpaceBetween:
      if (leftover > 0 && n > 1) spacing = leftover / static_cast<float>(n - 1);
      break;
    // With leftover 60 and three items, around gives spacing 20 and offset 10, while evenly gives
    // 15 for both.
    case Justify::SpaceAround:
      if (leftover > 0 && n > 0) spacing = leftover / static_cast<float>(n), offset = spacing / 2;
      break;
    case Justify::SpaceEvenly:
      if (leftover > 0) spacing = leftover / static_cast<float>(n + 1), offset = spacing;
      break;
  }
  // Boxes are collected first and handed to the children later, since the scroll shift depends on
  // the extent of all of them.
  std::vector<Bounds>& placed = (*lease).placed;
  placed.assign(n, Bounds{});
  float pos = offset;
  float extent_main = 0, extent_cross = 0;
  for (size_t i = 0; i < n; ++i) {
    auto& it = items[i];
    float m_main_start = row ? it.margin.left : it.margin.top;
    float m_cross_start = row ? it.margin.top : it.margin.left;
    float m_cross_end = row ? it.margin.bottom : it.margin.right;
    float main_pos = pos + m_main_start;
    float cross_pos = m_cross_start;
    if (it.align == Align::End)
      cross_pos = final_cross - it.cross - m_cross_end;
    else if (it.align == Align::Center)
      cross_pos = (final_cross - it.cross - it.cross_margin) / 2 + m_cross_start;
    Bounds b = row ? Bounds{{content_origin.x + main_pos, content_origin.y + cross_pos},
                            {it.main, it.cross}}
                   : Bounds{{content_origin.x + cross_pos, content_origin.y + main_pos},
                            {it.cross, it.main}};
    placed[i] = b;
    // The end margin of the last item counts towards the extent, the gap after it does not.
    extent_main =
        std::max(extent_main, main_pos + it.main + (row ? it.margin.right : it.margin.bottom));
    extent_cross = std::max(extent_cross, cross_pos + it.cross + m_cross_end);
    pos += it.main + it.main_margin + gap + spacing;
  }

  // Scrolling: the content moves by the offset, held within its range.
  Point shift{0, 0};
  e.content_size = row ? Size{extent_main, extent_cross} : Size{extent_cross, extent_main};
  ScrollState* scroll =
      e.interactivity && e.interactivity->scroll ? e.interactivity->scroll.get() : nullptr;
  if (scroll) {
    Size view{inner_fw, inner_fh};
    scroll->viewport = {content_origin, view};
    scroll->max_offset = {std::max(0.f, e.content_size.width - view.width),
                          std::max(0.f, e.content_size.height - view.height)};
    // The index counts in-flow children only, as hidden and absolute ones have no entry in placed.
    // An index past the end leaves the request standing for a later layout; one that is served is
    // cleared.
    if (scroll->scroll_to_child && *scroll->scroll_to_child < n) {
      const Bounds& b = placed[*scroll->scroll_to_child];
      // Positions are taken relative to the content origin before any shift, the same scale as the
      // offset.
      float top = b.top() - content_origin.y, bottom = b.bottom() - content_origin.y;
      if (top < scroll->offset.y || scroll->child_to_top)
        scroll->offset.y = top;
      else if (bottom > scroll->offset.y + view.height)
        scroll->offset.y = bottom - view.height;
      float left = b.left() - content_origin.x, right = b.right() - content_origin.x;
      if (left < scroll->offset.x)
        scroll->offset.x = left;
      else if (right > scroll->offset.x + view.width)
        scroll->offset.x = right - view.width;
      scroll->scroll_to_child.reset();
      scroll->child_to_top = false;
    }
    // Clamping comes after the request above, so that scrolling to a child cannot pass the end. An
    // axis that does not scroll is set back to 0.
    scroll->offset.x = e.style.overflow_x == Overflow::Scroll
                           ? clampf(scroll->offset.x, 0, scroll->max_offset.x)
                           : 0;
    scroll->offset.y = e.style.overflow_y == Overflow::Scroll
                           ? clampf(scroll->offset.y, 0, scroll->max_offset.y)
                           : 0;
    shift = {-scroll->offset.x, -scroll->offset.y};
  }
  for (size_t i = 0; i < n; ++i) place_element(*items[i].el, placed[i].translated(shift), cx);

  // Absolute children, in the padding box.
  const Edges& bw = e.style.border_widths;
  // The box inside the border, padding included. It is taken from the unshifted bounds, so
  // absolute children do not move with the scroll offset.
  Bounds pad = e.bounds.inset(bw.top, bw.right, bw.bottom, bw.left);
  for (auto& cp : e.children) {
    if (!cp || cp->style.display == Display::None || cp->style.position != Position::Absolute)
      continue;
    Element& c = *cp;
    auto l = resolve(c.style.inset.left, pad.size.width, c.rem),
         r = resolve(c.style.inset.right, pad.size.width, c.rem);
    auto t = resolve(c.style.inset.top, pad.size.height, c.rem),
         bo = resolve(c.style.inset.bottom, pad.size.height, c.rem);
    auto w = resolve(c.style.width, pad.size.width, c.rem);
    auto h = resolve(c.style.height, pad.size.height, c.rem);
    // Two opposite insets fix a size only if the style gives none: in a box 96 wide, left 10 and
    // right 6 make 80.
    if (!w && l && r) w = std::max(0.f, pad.size.width - *l - *r);
    if (!h && t && bo) h = std::max(0.f, pad.size.height - *t - *bo);
    if (!w || !h) {
      Size s = measure_element(c, w, h, cx);
      if (!w) w = s.width;
      if (!h) h = s.height;
    }
    // Clamped before the position is worked out, so that a child held by its right or bottom inset
    // keeps that edge in place.
    w = clampf(*w, len_or(c.style.min_width, pad.size.width, c.rem, 0),
               len_or(c.style.max_width, pad.size.width, c.rem, kInf));
    h = clampf(*h, len_or(c.style.min_height, pad.size.height, c.rem, 0),
               len_or(c.style.max_height, pad.size.height, c.rem, kInf));
    // Left wins over right and top over bottom. With neither, the child starts at the content
    // origin, inside the padding.
    float x = l ? pad.left() + *l : r ? pad.right() - *r - *w : content_origin.x;
    float y = t ? pad.top() + *t : bo ? pad.bottom() - *bo - *h : content_origin.y;
    place_element(c, {{x, y}, {*w, *h}}, cx);
  }
  return out;
}

}  // namespace desktop::ui
