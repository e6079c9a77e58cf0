// The interaction builders an element composes (CRTP: `D` is an element,
// whose `interact()` makes its interactivity record on first use; each
// builder returns it): focus, key context and tracked state, hover groups,
// the styles of its states, and its listeners for pointer, keys, actions,
// tooltips and typed drag and drop.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "desktop/ui/element_tree.h"

namespace desktop::ui {

template <class D>
class Interactive {
 public:
  D& key_context(std::string_view ctx) {
    self().interact().key_context = KeyContext::parse(ctx);
    return self();
  }
  D& track_focus(const FocusHandle& h) {
    self().interact().focus = h;
    return self();
  }
  D& track_scroll(ScrollHandle h) {
    self().interact().scroll = std::move(h);
    return self();
  }
  D& track_bounds(BoundsHandle h) {
    self().interact().track_bounds = std::move(h);
    return self();
  }
  // Names this element's hover group.
  D& group(std::string name) {
    self().interact().hover_group = std::move(name);
    return self();
  }
  // Painted and hit only while the pointer is over the nearest enclosing
  // element of that group; laid out always, so showing it moves nothing.
  D& visible_on_group_hover(std::string name) {
    self().interact().shown_on_group_hover = std::move(name);
    return self();
  }
  D& hover(StyleRefinement r) {
    self().interact().hover_style = r;
    return self();
  }
  // The style while files from the system are dragged over the element.
  D& files_over(StyleRefinement r) {
    self().interact().files_over_style = r;
    return self();
  }
  // The style while a drag carrying a T is over the element (a drop
  // target); one per payload type.
  template <class T>
  D& drag_over_style(StyleRefinement r) {
    self().interact().drag_over_styles.emplace_back(std::type_index(typeid(T)), r);
    return self();
  }
  D& active(StyleRefinement r) {
    self().interact().active_style = r;
    return self();
  }
  D& on_mouse_down(MouseButton b, EventListener<MouseDownEvent> f) {
    self().interact().mouse_down.push_back(
        {DispatchPhase::Bubble, [b, f](const MouseDownEvent& e, EventContext& cx) {
           if (e.button == b) f(e, cx);
         }});
    return self();
  }
  // A press anywhere in the window but over this element (a menu closing).
  // Told before the press is dispatched, which still reaches its target.
  D& on_mouse_down_out(EventListener<MouseDownEvent> f) {
    self().interact().mouse_down_out.push_back(std::move(f));
    return self();
  }
  // The pointer came over the element (true) or left it (false).
  D& on_hover(std::function<void(bool hovered, EventContext&)> f) {
    self().interact().hover_changed.push_back(std::move(f));
    return self();
  }
  D& capture_mouse_down(EventListener<MouseDownEvent> f) {
    self().interact().mouse_down.push_back({DispatchPhase::Capture, std::move(f)});
    return self();
  }
  D& on_mouse_up(MouseButton b, EventListener<MouseUpEvent> f) {
    self().interact().mouse_up.push_back(
        {DispatchPhase::Bubble, [b, f](const MouseUpEvent& e, EventContext& cx) {
           if (e.button == b) f(e, cx);
         }});
    return self();
  }
  // Called for every button release in the window, over the element or not.
  D& on_mouse_up_anywhere(EventListener<MouseUpEvent> f) {
    self().interact().mouse_up_anywhere.push_back(std::move(f));
    return self();
  }
  D& on_mouse_move(EventListener<MouseMoveEvent> f) {
    self().interact().mouse_move.push_back({DispatchPhase::Bubble, std::move(f)});
    return self();
  }
  D& on_mouse_move_anywhere(EventListener<MouseMoveEvent> f) {
    self().interact().mouse_move_anywhere.push_back(std::move(f));
    return self();
  }
  D& on_scroll_wheel(EventListener<ScrollWheelEvent> f) {
    self().interact().scroll_wheel.push_back({DispatchPhase::Bubble, std::move(f)});
    return self();
  }
  D& on_click(EventListener<ClickEvent> f) {
    self().interact().click.push_back(std::move(f));
    return self();
  }
  D& on_key_down(EventListener<KeyDownEvent> f) {
    self().interact().key_down.push_back({DispatchPhase::Bubble, std::move(f)});
    return self();
  }
  D& capture_key_down(EventListener<KeyDownEvent> f) {
    self().interact().key_down.push_back({DispatchPhase::Capture, std::move(f)});
    return self();
  }
  D& on_key_up(EventListener<KeyUpEvent> f) {
    self().interact().key_up.push_back({DispatchPhase::Bubble, std::move(f)});
    return self();
  }
  D& on_modifiers_changed(EventListener<ModifiersChangedEvent> f) {
    self().interact().modifiers_changed.push_back(std::move(f));
    return self();
  }
  template <class A>
  D& on_action(std::function<void(const A&, EventContext&)> f) {
    self().interact().actions.push_back(
        {type_key<A>(), DispatchPhase::Bubble,
         [f](const Action& a, EventContext& cx) { f(*a.as<A>(), cx); }});
    return self();
  }
  template <class A>
  D& capture_action(std::function<void(const A&, EventContext&)> f) {
    self().interact().actions.push_back(
        {type_key<A>(), DispatchPhase::Capture,
         [f](const Action& a, EventContext& cx) { f(*a.as<A>(), cx); }});
    return self();
  }
  D& tooltip(std::function<AnyElement(Window&, App&)> build) {
    self().interact().tooltip = std::move(build);
    return self();
  }
  template <class T>
  D& on_drag(T payload, std::function<AnyElement(Window&, App&)> preview) {
    self().interact().drag_payload = std::make_shared<std::any>(std::move(payload));
    self().interact().drag_preview = std::move(preview);
    return self();
  }
  template <class T>
  D& on_drop(std::function<void(const T&, EventContext&)> f) {
    self().interact().drops.push_back(
        {std::type_index(typeid(T)),
         [f](const std::any& v, EventContext& cx) { f(std::any_cast<const T&>(v), cx); }});
    return self();
  }
  // Told of every move of a drag carrying a T while this element is drawn
  // (over it or not), and once more when the drag ends.
  template <class T>
  D& on_drag_move(std::function<void(const DragMoveEvent<T>&, EventContext&)> f) {
    self().interact().drag_moves.push_back(
        {std::type_index(typeid(T)),
         [f](const std::any& v, Point at, Bounds b, bool over, bool ended, EventContext& cx) {
           f(DragMoveEvent<T>{std::any_cast<const T&>(v), at, b, over, ended}, cx);
         }});
    return self();
  }
  // A drag carrying a T over this element, and its leaving (DragOverEvent).
  template <class T>
  D& on_drag_over(std::function<void(const DragOverEvent<T>&, EventContext&)> f) {
    self().interact().drag_overs.push_back(
        {std::type_index(typeid(T)),
         [f](const std::any& v, Point at, Size size, bool left, EventContext& cx) {
           f(DragOverEvent<T>{std::any_cast<const T&>(v), at, size, left}, cx);
         }});
    return self();
  }
  D& on_drop_paths(std::function<void(const std::vector<std::string>&, EventContext&)> f) {
    self().interact().drop_paths = std::move(f);
    return self();
  }
  // The text inside can be selected by dragging over it (across its text
  // elements, in order) and copied with Ctrl+C; the outermost such element
  // holds one selection.
  D& selectable_text() {
    self().interact().selectable_text = true;
    return self();
  }
  D& block_mouse() {
    self().interact().block_mouse = true;
    return self();
  }

 private:
  D& self() { return static_cast<D&>(*this); }
};

}  // namespace desktop::ui
