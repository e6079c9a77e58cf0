// Elements: the tree a view's render builds each frame. Every element has a
// style (layout and paint), children, and optionally an interactivity record
// (id, listeners, focus, key context, actions, hover, tooltip, drag and
// drop). The window lays the tree out, hit-tests and paints it; leaves tell
// their content size through `measure`.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "desktop/ui/action.h"
#include "desktop/ui/events.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/style.h"

namespace desktop::ui {

class App;
class Window;
class PaintContext;
class Element;
struct LayoutContext;

// An owned element of any kind.
class AnyElement {
 public:
  AnyElement() = default;
  AnyElement(std::unique_ptr<Element> p) : p_(std::move(p)) {}
  template <class E>
  requires(std::derived_from<std::decay_t<E>, Element> &&
           !std::is_same_v<std::decay_t<E>, AnyElement>) AnyElement(E&& e)
      : p_(std::make_unique<std::decay_t<E>>(std::move(e))) {}
  Element* get() const { return p_.get(); }
  Element* operator->() const { return p_.get(); }
  Element& operator*() const { return *p_; }
  explicit operator bool() const { return static_cast<bool>(p_); }

 private:
  std::unique_ptr<Element> p_;
};

// Where a scrolled element is and how far it can go; shared between a view
// and the element it draws.
struct ScrollState {
  Point offset;      // how far the content is moved up/left (>= 0)
  Point max_offset;  // content size minus viewport
  Bounds viewport;
  // A child to bring into view on the next layout (index among children),
  // at the top of the viewport when `child_to_top` is set (as far as the
  // content goes).
  std::optional<size_t> scroll_to_child;
  bool child_to_top = false;
};
using ScrollHandle = std::shared_ptr<ScrollState>;
inline ScrollHandle make_scroll_handle() {
  return std::make_shared<ScrollState>();
}

// Records an element's bounds (and its children's) after each layout.
struct BoundsRecord {
  Bounds bounds;
  std::vector<Bounds> children;
};
using BoundsHandle = std::shared_ptr<BoundsRecord>;

using Listener = std::function<void(EventContext&)>;

// A typed drag seen by an element while it moves: the dragged payload, the
// pointer, the element's bounds, whether the pointer is over the element,
// and whether the drag has just ended (dropped anywhere or released).
template <class T>
struct DragMoveEvent {
  const T& payload;
  Point position;
  Bounds bounds;
  bool over = false;
  bool ended = false;
};
template <class E>
using EventListener = std::function<void(const E&, EventContext&)>;

// A typed drag over an element: the payload and the pointer in the
// element's own coordinates (0,0 at its top-left), told on every move
// while the pointer is over it; then once with `left` set when the pointer
// leaves it or the drag ends (dropped or released).
template <class T>
struct DragOverEvent {
  const T& payload;
  Point position;
  Size size;  // the element's
  bool left = false;
};

struct Interactivity {
  template <class E>
  struct Phased {
    DispatchPhase phase;
    EventListener<E> fn;
  };
  struct ActionListener {
    const void* type;
    DispatchPhase phase;
    std::function<void(const Action&, EventContext&)> fn;
  };
  struct DragMoveListener {
    std::type_index type;
    std::function<void(const std::any&, Point position, Bounds bounds, bool over, bool ended,
                       EventContext&)>
        fn;
  };
  struct DragOverListener {
    std::type_index type;
    std::function<void(const std::any&, Point position, Size size, bool left, EventContext&)> fn;
  };
  struct DropListener {
    std::type_index type;
    std::function<void(const std::any&, EventContext&)> fn;
  };

  std::vector<Phased<MouseDownEvent>> mouse_down;
  std::vector<EventListener<MouseDownEvent>> mouse_down_out;
  std::vector<std::function<void(bool hovered, EventContext&)>> hover_changed;
  std::vector<Phased<MouseUpEvent>> mouse_up;
  std::vector<EventListener<MouseUpEvent>> mouse_up_anywhere;
  std::vector<Phased<MouseMoveEvent>> mouse_move;
  std::vector<EventListener<MouseMoveEvent>> mouse_move_anywhere;
  std::vector<Phased<ScrollWheelEvent>> scroll_wheel;
  std::vector<Phased<KeyDownEvent>> key_down;
  std::vector<Phased<KeyUpEvent>> key_up;
  std::vector<EventListener<ModifiersChangedEvent>> modifiers_changed;
  std::vector<EventListener<ClickEvent>> click;
  std::vector<ActionListener> actions;
  std::optional<KeyContext> key_context;
  std::optional<FocusHandle> focus;
  std::function<AnyElement(Window&, App&)> tooltip;
  std::optional<StyleRefinement> hover_style;
  std::optional<StyleRefinement> active_style;
  std::optional<StyleRefinement> files_over_style;
  // Styles while a typed drag is over the element, by payload type.
  std::vector<std::pair<std::type_index, StyleRefinement>> drag_over_styles;
  std::shared_ptr<std::any> drag_payload;
  std::function<AnyElement(Window&, App&)> drag_preview;
  std::vector<DragMoveListener> drag_moves;
  std::vector<DragOverListener> drag_overs;
  std::vector<DropListener> drops;
  std::function<void(const std::vector<std::string>&, EventContext&)> drop_paths;
  ScrollHandle scroll;
  BoundsHandle track_bounds;
  bool block_mouse = false;  // stops hits from reaching what is under it
  // A click its listeners leave alone goes on to its ancestors (text whose
  // clickable ranges are only part of it).
  bool clicks_pass_on = false;
  // The text elements inside can be selected with the pointer and copied.
  bool selectable_text = false;
  // A hover group this element names, and the group whose hovering shows
  // this element (laid out always; painted and hit only then).
  std::string hover_group;
  std::string shown_on_group_hover;

  // Out of line: destroying these listeners instantiates much, once.
  Interactivity();
  ~Interactivity();
};

struct LayoutCache {
  bool valid[2] = {false, false};
  std::optional<float> w[2], h[2];
  Size size[2];
  int next = 0;
};

class Element {
 public:
  Element() = default;
  Element(Element&&) = default;
  Element& operator=(Element&&) = default;
  // Out of line, so that the members' destruction and the vtable are
  // compiled once, in element.cpp.
  virtual ~Element();
  // Elements are kept for reuse by size, per thread: each frame builds a
  // tree of thousands and drops the last one.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  Style style;
  std::vector<AnyElement> children;
  std::string id;  // kebab-case; names the element for state and tests
  std::unique_ptr<Interactivity> interactivity;

  // Filled by the window each frame.
  Element* parent = nullptr;
  // Where the element stands in the tree (its ancestors' ids or places):
  // what keeps its hover, press and scroll state from frame to frame.
  std::string gid;
  Bounds bounds;         // window coordinates, after scrolling
  Bounds visible;        // bounds cut by the ancestors' clips
  TextStyle text_style;  // resolved
  float rem = 16;
  Size content_size;  // extent of the children (scrolling)
  LayoutCache cache;
  bool hovered = false;
  bool pressed = false;
  bool files_dragged_over = false;  // files from the system are dragged over it
  // The payload type of a typed drag over it, none when there is none.
  std::optional<std::type_index> dragged_over;

  Interactivity& interact() {
    if (!interactivity) interactivity = std::make_unique<Interactivity>();
    return *interactivity;
  }

  // A leaf's content size; width and/or height may be fixed by the layout.
  // Containers answer nullopt and are sized from their children.
  virtual std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                                      LayoutContext&) {
    return std::nullopt;
  }
  // Places the children once this element's bounds are known (flex).
  virtual void layout_children(LayoutContext& cx);
  // After layout, before paint: may ask the window for things (hitboxes,
  // input handlers, more frames).
  virtual void prepaint(Window&) {}
  // This element's own content, over its background, under its children.
  virtual void paint(PaintContext&) {}
  // Prepaints again for a repaint of its own, the tree kept (an element
  // its view kept with `Window::keep_repaintable`): the area whose pixels
  // change, empty when none does.
  virtual Bounds prepaint_changes(Window& w) {
    prepaint(w);
    return bounds;
  }
  // The pointer's shape over a point of the element (window coordinates).
  virtual std::optional<Cursor> cursor_at(Point) const { return style.cursor; }
};

// The general container element, with builder methods.
class Div : public Element {
 public:
  // Identity.
  Div& id(std::string v) {
    Element::id = std::move(v);
    return *this;
  }
  Div& key_context(std::string_view ctx) {
    interact().key_context = KeyContext::parse(ctx);
    return *this;
  }
  Div& track_focus(const FocusHandle& h) {
    interact().focus = h;
    return *this;
  }
  Div& track_scroll(ScrollHandle h) {
    interact().scroll = std::move(h);
    return *this;
  }
  Div& track_bounds(BoundsHandle h) {
    interact().track_bounds = std::move(h);
    return *this;
  }

  // Layout.
  Div& flex() {
    style.display = Display::Flex;
    return *this;
  }
  Div& hidden() {
    style.display = Display::None;
    return *this;
  }
  // Takes its place in the layout but is neither painted nor hit.
  Div& invisible(bool on = true) {
    style.invisible = on;
    return *this;
  }
  Div& flex_row() {
    style.direction = FlexDirection::Row;
    return *this;
  }
  Div& flex_col() {
    style.direction = FlexDirection::Column;
    return *this;
  }
  Div& absolute() {
    style.position = Position::Absolute;
    return *this;
  }
  Div& relative_pos() {
    style.position = Position::Relative;
    return *this;
  }
  Div& top(Length l) {
    style.inset.top = l;
    return *this;
  }
  Div& right(Length l) {
    style.inset.right = l;
    return *this;
  }
  Div& bottom(Length l) {
    style.inset.bottom = l;
    return *this;
  }
  Div& left(Length l) {
    style.inset.left = l;
    return *this;
  }
  Div& inset(Length l) {
    style.inset = {l, l, l, l};
    return *this;
  }
  Div& w(Length l) {
    style.width = l;
    return *this;
  }
  Div& h(Length l) {
    style.height = l;
    return *this;
  }
  Div& size(Length l) {
    style.width = l;
    style.height = l;
    return *this;
  }
  Div& size_full() {
    style.width = full();
    style.height = full();
    return *this;
  }
  Div& w_full() {
    style.width = full();
    return *this;
  }
  Div& h_full() {
    style.height = full();
    return *this;
  }
  Div& min_w(Length l) {
    style.min_width = l;
    return *this;
  }
  Div& min_h(Length l) {
    style.min_height = l;
    return *this;
  }
  Div& max_w(Length l) {
    style.max_width = l;
    return *this;
  }
  Div& max_h(Length l) {
    style.max_height = l;
    return *this;
  }
  Div& m(Length l) {
    style.margin = {l, l, l, l};
    return *this;
  }
  Div& mx(Length l) {
    style.margin.left = style.margin.right = l;
    return *this;
  }
  Div& my(Length l) {
    style.margin.top = style.margin.bottom = l;
    return *this;
  }
  Div& mt(Length l) {
    style.margin.top = l;
    return *this;
  }
  Div& mr(Length l) {
    style.margin.right = l;
    return *this;
  }
  Div& mb(Length l) {
    style.margin.bottom = l;
    return *this;
  }
  Div& ml(Length l) {
    style.margin.left = l;
    return *this;
  }
  Div& p(Length l) {
    style.padding = {l, l, l, l};
    return *this;
  }
  Div& px_(Length l) {
    style.padding.left = style.padding.right = l;
    return *this;
  }
  Div& py(Length l) {
    style.padding.top = style.padding.bottom = l;
    return *this;
  }
  Div& pt(Length l) {
    style.padding.top = l;
    return *this;
  }
  Div& pr(Length l) {
    style.padding.right = l;
    return *this;
  }
  Div& pb(Length l) {
    style.padding.bottom = l;
    return *this;
  }
  Div& pl(Length l) {
    style.padding.left = l;
    return *this;
  }
  Div& gap(Length l) {
    style.gap_x = style.gap_y = l;
    return *this;
  }
  Div& flex_grow(float g = 1) {
    style.grow = g;
    return *this;
  }
  Div& flex_shrink(float s = 1) {
    style.shrink = s;
    return *this;
  }
  Div& flex_shrink_0() {
    style.shrink = 0;
    return *this;
  }
  Div& flex_basis(Length l) {
    style.basis = l;
    return *this;
  }
  Div& fill_width(bool on = true) {
    style.fill_width = on;
    return *this;
  }
  Div& flex_1() {
    style.grow = 1;
    style.shrink = 1;
    style.basis = px(0);
    return *this;
  }
  Div& items(Align a) {
    style.align_items = a;
    return *this;
  }
  Div& items_center() { return items(Align::Center); }
  Div& self_align(Align a) {
    style.align_self = a;
    return *this;
  }
  Div& justify(Justify j) {
    style.justify = j;
    return *this;
  }
  Div& justify_center() { return justify(Justify::Center); }
  Div& justify_between() { return justify(Justify::SpaceBetween); }
  Div& overflow_hidden() {
    style.overflow_x = style.overflow_y = Overflow::Hidden;
    return *this;
  }
  Div& overflow_y_scroll() {
    style.overflow_y = Overflow::Scroll;
    return *this;
  }
  Div& overflow_x_scroll() {
    style.overflow_x = Overflow::Scroll;
    return *this;
  }

  // Paint.
  Div& bg(Hsla c) {
    style.background = c;
    return *this;
  }
  Div& border(float w) {
    style.border_widths = {w, w, w, w};
    return *this;
  }
  Div& border_t(float w) {
    style.border_widths.top = w;
    return *this;
  }
  Div& border_r(float w) {
    style.border_widths.right = w;
    return *this;
  }
  Div& border_b(float w) {
    style.border_widths.bottom = w;
    return *this;
  }
  Div& border_l(float w) {
    style.border_widths.left = w;
    return *this;
  }
  Div& border_color(Hsla c) {
    style.border_color = c;
    return *this;
  }
  Div& border_dashed() {
    style.dashed_border = true;
    return *this;
  }
  Div& flex_wrap() {
    style.wrap = true;
    return *this;
  }
  // Names this element's hover group.
  Div& group(std::string name) {
    interact().hover_group = std::move(name);
    return *this;
  }
  // Painted and hit only while the pointer is over the nearest enclosing
  // element of that group; laid out always, so showing it moves nothing.
  Div& visible_on_group_hover(std::string name) {
    interact().shown_on_group_hover = std::move(name);
    return *this;
  }
  Div& rounded(float r) {
    style.corner_radii = Corners::all(r);
    return *this;
  }
  Div& corners(Corners c) {
    style.corner_radii = c;
    return *this;
  }
  Div& shadow(BoxShadow s) {
    style.shadows.push_back(s);
    return *this;
  }
  Div& opacity(float o) {
    style.opacity = o;
    return *this;
  }
  Div& cursor(Cursor c) {
    style.cursor = c;
    return *this;
  }
  Div& rem_size(float px_) {
    style.rem_size = px_;
    return *this;
  }
  Div& text_color(Hsla c) {
    style.text.color = c;
    return *this;
  }
  Div& text_size(Length l) {
    style.text.font_size = l;
    return *this;
  }
  Div& font_family(std::string f) {
    style.text.font_family = std::move(f);
    return *this;
  }
  // The family with the families drawn where it has no glyph (or is not
  // installed), as a terminal font names them.
  Div& font(const Font& f) {
    style.text.font_family = f.family;
    style.text.font_fallbacks = f.fallbacks;
    return *this;
  }
  Div& font_weight(float w) {
    style.text.font_weight = w;
    return *this;
  }
  Div& italic() {
    style.text.font_style = FontStyle::Italic;
    return *this;
  }
  Div& line_height(Length l) {
    style.text.line_height = l;
    return *this;
  }
  Div& whitespace_nowrap() {
    style.text.white_space = WhiteSpace::NoWrap;
    return *this;
  }
  Div& truncate() {
    style.text.truncate = true;
    style.text.white_space = WhiteSpace::NoWrap;
    return *this;
  }
  Div& text_align(TextAlign a) {
    style.text.align = a;
    return *this;
  }
  Div& hover(StyleRefinement r) {
    interact().hover_style = r;
    return *this;
  }
  // The style while files from the system are dragged over the element.
  Div& files_over(StyleRefinement r) {
    interact().files_over_style = r;
    return *this;
  }
  // The style while a drag carrying a T is over the element (a drop
  // target); one per payload type.
  template <class T>
  Div& drag_over_style(StyleRefinement r) {
    interact().drag_over_styles.emplace_back(std::type_index(typeid(T)), r);
    return *this;
  }
  Div& active(StyleRefinement r) {
    interact().active_style = r;
    return *this;
  }

  // Listeners.
  Div& on_mouse_down(MouseButton b, EventListener<MouseDownEvent> f) {
    interact().mouse_down.push_back(
        {DispatchPhase::Bubble, [b, f](const MouseDownEvent& e, EventContext& cx) {
           if (e.button == b) f(e, cx);
         }});
    return *this;
  }
  // A press anywhere in the window but over this element (a menu closing).
  // Told before the press is dispatched, which still reaches its target.
  Div& on_mouse_down_out(EventListener<MouseDownEvent> f) {
    interact().mouse_down_out.push_back(std::move(f));
    return *this;
  }
  // The pointer came over the element (true) or left it (false).
  Div& on_hover(std::function<void(bool hovered, EventContext&)> f) {
    interact().hover_changed.push_back(std::move(f));
    return *this;
  }
  Div& capture_mouse_down(EventListener<MouseDownEvent> f) {
    interact().mouse_down.push_back({DispatchPhase::Capture, std::move(f)});
    return *this;
  }
  Div& on_mouse_up(MouseButton b, EventListener<MouseUpEvent> f) {
    interact().mouse_up.push_back(
        {DispatchPhase::Bubble, [b, f](const MouseUpEvent& e, EventContext& cx) {
           if (e.button == b) f(e, cx);
         }});
    return *this;
  }
  // Called for every button release in the window, over the element or not.
  Div& on_mouse_up_anywhere(EventListener<MouseUpEvent> f) {
    interact().mouse_up_anywhere.push_back(std::move(f));
    return *this;
  }
  Div& on_mouse_move(EventListener<MouseMoveEvent> f) {
    interact().mouse_move.push_back({DispatchPhase::Bubble, std::move(f)});
    return *this;
  }
  Div& on_mouse_move_anywhere(EventListener<MouseMoveEvent> f) {
    interact().mouse_move_anywhere.push_back(std::move(f));
    return *this;
  }
  Div& on_scroll_wheel(EventListener<ScrollWheelEvent> f) {
    interact().scroll_wheel.push_back({DispatchPhase::Bubble, std::move(f)});
    return *this;
  }
  Div& on_click(EventListener<ClickEvent> f) {
    interact().click.push_back(std::move(f));
    return *this;
  }
  Div& on_key_down(EventListener<KeyDownEvent> f) {
    interact().key_down.push_back({DispatchPhase::Bubble, std::move(f)});
    return *this;
  }
  Div& capture_key_down(EventListener<KeyDownEvent> f) {
    interact().key_down.push_back({DispatchPhase::Capture, std::move(f)});
    return *this;
  }
  Div& on_key_up(EventListener<KeyUpEvent> f) {
    interact().key_up.push_back({DispatchPhase::Bubble, std::move(f)});
    return *this;
  }
  Div& on_modifiers_changed(EventListener<ModifiersChangedEvent> f) {
    interact().modifiers_changed.push_back(std::move(f));
    return *this;
  }
  template <class A>
  Div& on_action(std::function<void(const A&, EventContext&)> f) {
    interact().actions.push_back({type_key<A>(), DispatchPhase::Bubble,
                                  [f](const Action& a, EventContext& cx) { f(*a.as<A>(), cx); }});
    return *this;
  }
  template <class A>
  Div& capture_action(std::function<void(const A&, EventContext&)> f) {
    interact().actions.push_back({type_key<A>(), DispatchPhase::Capture,
                                  [f](const Action& a, EventContext& cx) { f(*a.as<A>(), cx); }});
    return *this;
  }
  Div& tooltip(std::function<AnyElement(Window&, App&)> build) {
    interact().tooltip = std::move(build);
    return *this;
  }
  template <class T>
  Div& on_drag(T payload, std::function<AnyElement(Window&, App&)> preview) {
    interact().drag_payload = std::make_shared<std::any>(std::move(payload));
    interact().drag_preview = std::move(preview);
    return *this;
  }
  template <class T>
  Div& on_drop(std::function<void(const T&, EventContext&)> f) {
    interact().drops.push_back(
        {std::type_index(typeid(T)),
         [f](const std::any& v, EventContext& cx) { f(std::any_cast<const T&>(v), cx); }});
    return *this;
  }
  // Told of every move of a drag carrying a T while this element is drawn
  // (over it or not), and once more when the drag ends.
  template <class T>
  Div& on_drag_move(std::function<void(const DragMoveEvent<T>&, EventContext&)> f) {
    interact().drag_moves.push_back(
        {std::type_index(typeid(T)),
         [f](const std::any& v, Point at, Bounds b, bool over, bool ended, EventContext& cx) {
           f(DragMoveEvent<T>{std::any_cast<const T&>(v), at, b, over, ended}, cx);
         }});
    return *this;
  }
  // A drag carrying a T over this element, and its leaving (DragOverEvent).
  template <class T>
  Div& on_drag_over(std::function<void(const DragOverEvent<T>&, EventContext&)> f) {
    interact().drag_overs.push_back(
        {std::type_index(typeid(T)),
         [f](const std::any& v, Point at, Size size, bool left, EventContext& cx) {
           f(DragOverEvent<T>{std::any_cast<const T&>(v), at, size, left}, cx);
         }});
    return *this;
  }
  Div& on_drop_paths(std::function<void(const std::vector<std::string>&, EventContext&)> f) {
    interact().drop_paths = std::move(f);
    return *this;
  }
  // The text inside can be selected by dragging over it (across its text
  // elements, in order) and copied with Ctrl+C; the outermost such element
  // holds one selection.
  Div& selectable_text() {
    interact().selectable_text = true;
    return *this;
  }
  Div& block_mouse() {
    interact().block_mouse = true;
    return *this;
  }

  // Children.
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
  explicit TextElement(std::string text, std::vector<TextRun> runs = {})
      : text_(std::move(text)), runs_(std::move(runs)) {}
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
