// Elements: the tree a view's render builds each frame. Every element has a
// style (layout and paint), children, and optionally an interactivity record
// (id, listeners, focus, key context, actions, hover, tooltip, drag and
// drop); element_tree.h holds what they all carry. The window lays the tree
// out, hit-tests and paints it; leaves tell their content size through
// `measure`.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/element_tree.h"
#include "desktop/ui/interactive.h"
#include "desktop/ui/styled.h"

namespace desktop::ui {

// The general container element: its style and interaction builders come
// from the mixins; it adds its identity and its children.
class Div : public Element,
            public LayoutStyled<Div>,
            public PaintStyled<Div>,
            public Interactive<Div> {
 public:
  Div& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  Div& child(AnyElement e) {
    if (e) add_child(std::move(e));
    return *this;
  }
  template <class E>
  requires std::derived_from<std::decay_t<E>, Element> Div& child(E&& e) {
    add_child(AnyElement(std::make_unique<std::decay_t<E>>(std::move(e))));
    return *this;
  }
  Div& children_from(std::vector<AnyElement> list) {
    children.reserve(children.size() + list.size());
    for (auto& e : list)
      if (e) children.push_back(std::move(e));
    return *this;
  }
  // Applies f(Div&) only when `cond` holds (keeps chains readable).
  template <class F>
  Div& when(bool cond, F&& f) {
    if (cond) f(*this);
    return *this;
  }

 private:
  void add_child(AnyElement e) {
    // Most boxes hold a few children: room for them at once, not by doubling.
    if (children.capacity() == 0) children.reserve(4);
    children.push_back(std::move(e));
  }
};

// The builders are empty bases: a Div is as large as any element.
static_assert(sizeof(Div) == sizeof(Element));

inline Div div() {
  return Div();
}

// A run of text with its own look inside a text element.
struct TextRun {
  size_t length = 0;  // bytes of UTF-8
  std::optional<Hsla> color;
  std::optional<Hsla> background;
  std::optional<float> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<std::string> font_family;
  bool underline = false;
  bool strikethrough = false;
  std::optional<Hsla> underline_color;  // the text's colour when none
  bool wavy = false;                    // a wavy underline, not a straight one
};

// A byte range of a text with its own look (the run's length is unused);
// where ranges overlap, the later one's fields win.
struct StyledRange {
  size_t start = 0, end = 0;
  TextRun look;
};
// The runs that cover `length` bytes with the ranges' looks.
std::vector<TextRun> runs_from_ranges(size_t length, const std::vector<StyledRange>& ranges);

class TextBlock;

class TextElement : public Element {
 public:
  using RangeClick = std::function<void(size_t range, const ClickEvent&, EventContext&)>;
  // The text is drawn as base::runes::drawable_in_place leaves it: a name
  // from a share or a program never reorders or breaks what is drawn.
  explicit TextElement(std::string text, std::vector<TextRun> runs = {});
  const std::string& text() const { return text_; }
  const std::vector<TextRun>& runs() const { return runs_; }
  TextElement& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  // Byte ranges that take clicks: a click counts when the mouse goes down
  // and up on characters of the same range; `f` gets that range's index.
  // The pointer is a hand over them.
  TextElement& on_range_click(std::vector<std::pair<size_t, size_t>> ranges, RangeClick f) {
    click_ranges_ = std::move(ranges);
    range_click_ = std::move(f);
    return *this;
  }
  // Hit testing in the wrapped lines as last laid out (window coordinates):
  // the byte offset of the character under a point, none off the text.
  std::optional<size_t> index_at(Point p) const;
  // The middle of the character at a byte offset, none past the end.
  std::optional<Point> point_for_index(size_t index) const;
  // The clickable range under a point.
  std::optional<size_t> range_at(Point p) const;
  // The caret offset nearest a point (its line by height, clamped).
  size_t caret_at(Point p) const;
  const std::vector<std::pair<size_t, size_t>>& click_ranges() const { return click_ranges_; }

  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override;
  void prepaint(Window&) override;
  void paint(PaintContext& cx) override;
  std::optional<Cursor> cursor_at(Point p) const override;

 private:
  std::shared_ptr<const TextBlock> shown_block() const;
  // The one-line block, and the block wrapped at a width: looked up once
  // while the element is measured, then painted and hit-tested from here
  // while its resolved style stays the one they were made in.
  const std::shared_ptr<const TextBlock>& line_block() const;
  const std::shared_ptr<const TextBlock>& wrapped_block(float width) const;
  std::string text_;
  std::vector<TextRun> runs_;
  mutable std::optional<TextStyle> made_in_;
  mutable std::shared_ptr<const TextBlock> line_, wrapped_;
  mutable float wrapped_at_ = 0;
  std::vector<std::pair<size_t, size_t>> click_ranges_;
  RangeClick range_click_;
  bool listening_ = false;
};

inline TextElement text(std::string t) {
  return TextElement(std::move(t));
}
inline TextElement styled_text(std::string t, std::vector<TextRun> runs) {
  return TextElement(std::move(t), std::move(runs));
}
inline TextElement styled_ranges(std::string t, const std::vector<StyledRange>& ranges) {
  size_t n = t.size();
  return TextElement(std::move(t), runs_from_ranges(n, ranges));
}

// Content drawn above everything else of the window: laid out after the
// rest at its own size, at `offset` from the top-left of the element it is
// a child of (kept inside the window), painted and hit before anything
// under it and never cut by its ancestors' clips. It takes no room where
// it stands; events in it still bubble through its ancestors. Menus and
// popovers use it.
class DeferredElement : public Element {
 public:
  explicit DeferredElement(AnyElement content) : content_(std::move(content)) {
    style.position = Position::Absolute;
    style.width = px(0);
    style.height = px(0);
  }
  DeferredElement& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  DeferredElement& offset(Point p) {
    offset_ = p;
    return *this;
  }
  // The rem of the content, when it differs from where it is anchored.
  DeferredElement& rem_size(float r) {
    content_rem_ = r;
    return *this;
  }
  AnyElement& content() { return content_; }
  Point offset() const { return offset_; }
  std::optional<float> content_rem() const { return content_rem_; }

 private:
  AnyElement content_;
  Point offset_;
  std::optional<float> content_rem_;
};
inline DeferredElement deferred(AnyElement content) {
  return DeferredElement(std::move(content));
}

class Image;
class ImageElement : public Element {
 public:
  explicit ImageElement(std::shared_ptr<const Image> image) : image_(std::move(image)) {}
  ImageElement& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  ImageElement& size(Length w, Length h) {
    style.width = w;
    style.height = h;
    return *this;
  }
  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override;
  void paint(PaintContext& cx) override;

 private:
  std::shared_ptr<const Image> image_;
};
inline ImageElement img(std::shared_ptr<const Image> image) {
  return ImageElement(std::move(image));
}

// Paints with a callback inside its bounds; sized by its style.
class CanvasElement : public Element {
 public:
  using Paint = std::function<void(const Bounds&, PaintContext&)>;
  explicit CanvasElement(Paint p) : paint_(std::move(p)) {}
  CanvasElement& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  CanvasElement& size(Length w, Length h) {
    style.width = w;
    style.height = h;
    return *this;
  }
  CanvasElement& flex_grow(float g = 1) {
    style.grow = g;
    return *this;
  }
  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override {
    return Size{width.value_or(0), height.value_or(0)};
  }
  void paint(PaintContext& cx) override;

 private:
  Paint paint_;
};
inline CanvasElement canvas(CanvasElement::Paint p) {
  return CanvasElement(std::move(p));
}

}  // namespace desktop::ui
