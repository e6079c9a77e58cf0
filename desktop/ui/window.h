// A window: its root view, the element tree of the last frame, layout and
// paint, and the dispatch of mouse, wheel, keys, actions and drops through
// the hit-tested and focused paths. Its parts, each with its own state, are
// its bases: the platform window (window_chrome.h), prompts
// (window_prompts.h), the focused input's text (window_text_input.h), the
// pointer's text selection (window_text_selection.h), the focus
// (window_focus.h) and the last frame's hit list (window_tree.h). The platform
// side (a Qt top-level with one painted surface) stays inside window.cpp,
// window_chrome.cpp and surface.cpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/input_handler.h"
#include "desktop/ui/task.h"
#include "desktop/ui/window_chrome.h"
#include "desktop/ui/window_focus.h"
#include "desktop/ui/window_prompts.h"
#include "desktop/ui/window_text_input.h"
#include "desktop/ui/window_text_selection.h"
#include "desktop/ui/window_tree.h"

class QImage;

namespace desktop::ui {

class PaintContext;
class PlatformWindow;

struct WindowOptions {
  Bounds bounds{{0, 0}, {1280, 800}};
  bool maximized = false;
  std::optional<std::string> display;  // a display id (its name), or the platform's choice
  std::string title;
  std::string app_id;
  Size min_size{0, 0};
  bool focus = true;
  bool show = true;
  bool transparent_titlebar = false;
  Point window_controls_offset;
};

// None when the platform reports nothing that names the display.
std::optional<DisplayUuid> display_uuid_from(std::string_view manufacturer, std::string_view model,
                                             std::string_view serial, std::string_view name);
// 32 lower-case hex digits with "-" after the 8th, 12th, 16th and 20th.
std::string uuid_text(const DisplayUuid& uuid);

// A display as the platform lists it.
struct DisplayInfo {
  std::string id;  // stable across runs where the platform allows
  Bounds bounds;
  bool primary = false;
  std::optional<DisplayUuid> uuid;
};
std::vector<DisplayInfo> displays();
std::optional<DisplayInfo> primary_display();

class Window : public WindowChrome,
               public WindowPrompts,
               public WindowTextInput,
               public WindowTextSelection,
               public WindowFocus,
               public WindowTree {
 public:
  // Opens the platform window; fails when the platform refuses.
  static base::Result<Window*> open(App& app, const WindowOptions& options);
  ~Window();

  uint64_t handle() const { return handle_; }
  App& app() { return app_; }

  // The root view: V has `AnyElement render(Window&, Context<V>&)`.
  template <class V>
  void set_root(Entity<V> view) {
    root_entity_ = view.id();
    root_keep_ = std::make_shared<Entity<V>>(view);
    root_render_ = [view](Window& w, App& app) { return w.render_view(view); };
    invalidate();
  }
  // Renders a child view into the tree being built.
  template <class V>
  AnyElement render_view(const Entity<V>& view) {
    drew_.insert(view.id());
    return view.update(app_,
                       [&](V& v, Context<V>& cx) -> AnyElement { return v.render(*this, cx); });
  }
  bool drew_entity(EntityId id) const { return drew_.count(id) != 0; }
  std::optional<EntityId> root_entity() const { return root_entity_; }

  // Frames.
  void invalidate();
  bool needs_draw() const { return dirty_; }
  // Renders, lays out and prepares the tree (no pixels).
  void draw();
  // Paints the tree of the last draw.
  void paint(PaintContext& cx);
  // Elements that draw again on their own while the tree stays (a
  // terminal's grid, whose cells change while nothing around them does),
  // kept from their prepaint until the next draw under the view that drew
  // them. `repaint` asks for a paint of what the view's kept elements
  // change, at most once a frame; a whole frame when the view kept none or
  // one is due anyway.
  void keep_repaintable(EntityId view, Element& e);
  void repaint(EntityId view);
  // Prepaints the kept elements asked for again: the whole pixels they
  // change (empty when none), nothing when none was asked for.
  std::optional<Bounds> prepaint_repaints();
  // Paints the tree inside `area` only, over what the surface holds.
  void paint_area(PaintContext& cx, const Bounds& area);
  // As render_to when a whole frame is due; else paints only what the kept
  // elements asked for change, over the image of the frame before.
  void repaint_to(QImage& image);
  // Draws when needed (else prepaints the kept elements asked for again)
  // and paints into an image of the viewport's size.
  void render_to(QImage& image);
  base::Status save_png(const std::string& path);
  uint64_t frame_count() const { return frames_; }
  void on_next_frame(std::function<void(Window&, App&)> f);

  Size viewport() const { return viewport_; }
  void resize(Size s);
  float rem_size() const { return rem_; }
  void set_rem_size(float r) {
    rem_ = r;
    invalidate();
  }
  void set_base_text_style(TextStyle s) {
    base_text_ = std::move(s);
    invalidate();
  }
  const TextStyle& base_text_style() const { return base_text_; }

  // Input, in window coordinates.
  void dispatch_mouse_down(const MouseDownEvent& e);
  // Tells every element listening for presses outside it (menus, lists)
  // that the user went elsewhere: a native menu opened.
  void dismiss_popups();
  void dispatch_mouse_up(const MouseUpEvent& e);
  void dispatch_mouse_move(const MouseMoveEvent& e);
  // The pointer left the window: nothing is hovered any more.
  void dispatch_mouse_exited();
  void dispatch_scroll_wheel(const ScrollWheelEvent& e);
  // True when a binding or listener took the key or it was typed.
  bool dispatch_key_down(const KeyDownEvent& e);
  void dispatch_key_up(const KeyUpEvent& e);
  void dispatch_modifiers_changed(const ModifiersChangedEvent& e);
  void dispatch_drop_paths(Point position, const std::vector<std::string>& paths);
  // Files from the system dragged to `position`, or none when the drag
  // left the window or ended: restyles the elements they are over.
  void dispatch_file_drag(std::optional<Point> position);
  // From the focused element outwards, then the application's handler.
  bool dispatch_action(const Action& a);

  // Gives an element made during layout (a list row) its identity.
  void adopt(Element& parent, Element& child, const std::string& key);

  // The last frame's tree (what is read of it is WindowTree's).
  Element* root_element() const { return root_.get(); }
  // The topmost element under a point and its ancestors, root first.
  std::vector<Element*> hit_path(Point p) const;
  bool has_active_drag() const { return drag_ && drag_->active; }
  // The payload of the drag under way when it carries a T.
  template <class T>
  const T* active_drag() const {
    if (!drag_ || !drag_->active || !drag_->payload) return nullptr;
    return std::any_cast<T>(drag_->payload.get());
  }
  bool tooltip_shown() const { return static_cast<bool>(tooltip_el_); }
  // The tooltip drawn beside the pointer, when one shows.
  const Element* shown_tooltip() const { return tooltip_el_.get(); }

  // Closes the window; it leaves the application after the current update.
  // (The rest of the platform window is WindowChrome's.)
  void close();
  // Called by the platform side when the surface's size changes.
  void platform_resized(Size s);

 private:
  Window(App& app, uint64_t handle);
  void prepaint_tree(Element& e, const std::string& gid, Bounds clip);
  void attach_state(Element& e, std::string gid);
  void paint_element(Element& e, PaintContext& cx);
  bool dispatch_action_on(const Action& a, const std::vector<Element*>& path);
  void set_focus(std::optional<uint64_t> id);
  void update_hover(Point p);
  void layout_overlay(AnyElement& el, Point at);
  void tell_drag_moves(const std::any& payload, Point at, const std::vector<Element*>& path,
                       bool ended);
  void tell_drag_overs(const std::any& payload, Point at, const std::vector<Element*>& path,
                       bool ended);
  template <class E, class Member>
  bool run_phased(const std::vector<Element*>& path, Member member, const E& ev);

  App& app_;
  uint64_t handle_;
  std::optional<EntityId> root_entity_;
  std::shared_ptr<void> root_keep_;
  std::function<AnyElement(Window&, App&)> root_render_;
  AnyElement root_;
  std::unordered_set<EntityId> drew_;
  // The deferred elements drawn this frame, with their ids, in tree order.
  std::vector<std::pair<DeferredElement*, std::string>> deferred_;
  void layout_deferred();
  // While `paint_area` paints: the area, outside which nothing is painted.
  std::optional<Bounds> painting_area_;
  std::unordered_map<std::string, ScrollHandle> scroll_states_;
  std::vector<std::function<void(Window&, App&)>> next_frame_;
  Size viewport_{1280, 800};
  float rem_ = 16;
  TextStyle base_text_;
  bool dirty_ = true;
  uint64_t frames_ = 0;
  std::unordered_map<EntityId, std::vector<Element*>> repaintable_;
  std::unordered_set<EntityId> repaint_asked_;
  Point mouse_{-1, -1};
  std::unordered_set<std::string> hovered_;
  // Elements a typed drag is over (by id), to tell them when it leaves.
  std::unordered_set<std::string> drag_over_;
  std::unordered_set<std::string> pressed_;
  MouseDownEvent last_down_;
  struct Drag {
    Point start;
    std::shared_ptr<std::any> payload;
    std::function<AnyElement(Window&, App&)> preview;
    bool active = false;
  };
  std::optional<Drag> drag_;
  bool pressing_ = false;  // a mouse press is being dispatched
  std::string tooltip_gid_;
  std::string tooltip_candidate_;
  Task tooltip_timer_;
  AnyElement tooltip_el_;
  AnyElement drag_el_;
  AnyElement prompt_el_;  // the shown prompt, drawn over the content
  friend class PlatformWindow;
  friend class WindowFocus;  // moves the focus through set_focus
};

inline bool FocusHandle::is_focused(const Window& w) const {
  return w.focused() == id_;
}
inline bool FocusHandle::contains_focused(const Window& w) const {
  return w.contains_focused(id_);
}

}  // namespace desktop::ui
