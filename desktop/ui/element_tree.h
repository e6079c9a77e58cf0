// The element tree's node: what every element carries (its style,
// children, identity and the interactivity record of its listeners and
// styles) and what the window fills in each frame, with the shared records
// a view and its element read (scroll state, tracked bounds). The builders
// that fill an element's style and interactivity are the mixins of
// styled.h and interactive.h; element.h puts them together in `Div`.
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
  Bounds bounds;   // window coordinates, after scrolling
  Bounds visible;  // bounds cut by the ancestors' clips
  // The ancestors' clips alone: whatever it and its children paint (text
  // past its box, shadows) stays inside.
  Bounds paint_clip;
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

}  // namespace desktop::ui
