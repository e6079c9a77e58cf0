// A window: its root view, the element tree of the last frame, layout and
// paint, focus, and the dispatch of mouse, wheel, keys, actions, text input
// and drops through the hit-tested and focused paths. The platform side (a
// Qt top-level with one painted surface) stays inside window.cpp and
// surface.cpp.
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

// A display's UUID: 16 bytes that stay the same across runs for the same
// monitor, derived from what the platform reports of it.
using DisplayUuid = std::array<uint8_t, 16>;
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

// A question the window asks over its content: answers in order, the first
// the default (Enter), "Cancel" the one Escape and the close box choose.
enum class PromptLevel { Information, Warning, Critical };
struct PromptContent {
  PromptLevel level = PromptLevel::Information;
  std::string title;
  std::string detail;
  std::vector<std::string> answers;
};

class Window {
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

  // Focus.
  std::optional<uint64_t> focused() const { return focused_; }
  void focus(const FocusHandle& h);
  void blur();
  bool contains_focused(uint64_t focus_id) const;
  Subscription on_focus_change(const FocusHandle& h,
                               std::function<void(bool focused, Window&, App&)> f);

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
  // Input method composition for the focused input.
  void ime_preedit(std::string_view text, int caret_utf16);
  void ime_commit(std::string_view text);
  std::optional<Bounds> ime_cursor_bounds() const;

  // Gives an element made during layout (a list row) its identity.
  void adopt(Element& parent, Element& child, const std::string& key);

  // Set by text inputs while they prepaint.
  void set_input_handler(uint64_t focus_id, std::shared_ptr<InputHandler> handler);
  InputHandler* focused_input_handler() const;

  // The last frame's tree.
  Element* root_element() const { return root_.get(); }
  Element* find(std::string_view id) const;
  std::vector<Element*> find_all(std::string_view id) const;
  // The key contexts from the root to the focused element.
  std::vector<KeyContext> context_stack() const;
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

  // Selectable text: what is selected ("" when nothing), the texts of its
  // elements joined by line feeds; the bytes of a text element it covers.
  std::string selected_text() const;
  std::optional<std::pair<size_t, size_t>> selection_in(const TextElement& e) const;
  Hsla selection_color() const;

  // Prompts. Opens one over the content (after those already waiting);
  // the receiver gets the chosen answer's index, or none when the window
  // closes first or the prompt is dismissed without a "Cancel" answer.
  // While a prompt shows, it takes every key and press of the window.
  OneShot<size_t> prompt(PromptLevel level, std::string title, std::string detail,
                         std::vector<std::string> answers);
  // The prompt shown, when there is one.
  const PromptContent* shown_prompt() const;
  // Chooses answer `index` of the shown prompt; false when none shows or
  // it has no such answer.
  bool answer_prompt(size_t index);
  // Escape and the close box: "Cancel" when it is an answer, else none.
  void dismiss_prompt();

  // The platform window.
  void set_title(const std::string& title);
  std::string title() const;
  void activate();
  bool is_active() const;
  void minimize();
  // The title bar's drag: the system moves the window with the pointer.
  // Counted, for tests on platforms that cannot move windows.
  bool start_system_move();
  uint64_t system_move_requests() const { return system_moves_; }
  void zoom();
  void toggle_fullscreen();
  bool is_fullscreen() const;
  bool is_maximized() const;
  bool is_minimized() const;
  Bounds bounds() const;
  // The bounds the window takes when it is neither maximized nor full screen.
  Bounds restored_bounds() const;
  std::optional<std::string> display_id() const;
  // The UUID of the display showing the window, when it can be read.
  std::optional<DisplayUuid> display_uuid() const;
  // Closes the window; it leaves the application after the current update.
  void close();
  // What the close button does: asks every should-close hook (all of them,
  // in the order registered) and closes when none answered false. A view
  // that keeps the window open closes it itself once it may. True when the
  // window closed.
  bool request_close();
  Subscription on_should_close(std::function<bool(Window&, App&)> f);
  Subscription observe_bounds(std::function<void(Window&, App&)> f);
  Subscription observe_activation(std::function<void(Window&, App&)> f);
  void install_menus();
  // Triggers a menu item by its labels ("File", "Open Vault…"); false when
  // no such item. For tests and scripting.
  bool trigger_menu_item(const std::vector<std::string>& labels);
  std::vector<std::string> menu_titles() const;

  // The platform side, for hosts of native children (the web view).
  PlatformWindow* platform() const { return platform_.get(); }

  // Called by the platform side.
  void platform_resized(Size s);
  void platform_moved();
  void platform_activation_changed();
  void platform_close_requested();

 private:
  Window(App& app, uint64_t handle);
  struct Hit {
    Element* el;
    Bounds visible;
  };
  void prepaint_tree(Element& e, const std::string& gid, Bounds clip);
  void attach_state(Element& e, std::string gid);
  void paint_element(Element& e, PaintContext& cx);
  std::vector<Element*> focus_path() const;
  std::vector<Element*> path_to(Element* target) const;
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
  std::unique_ptr<PlatformWindow> platform_;
  std::optional<EntityId> root_entity_;
  std::shared_ptr<void> root_keep_;
  std::function<AnyElement(Window&, App&)> root_render_;
  AnyElement root_;
  std::unordered_set<EntityId> drew_;
  std::vector<Hit> hits_;
  // The deferred elements drawn this frame, with their ids, in tree order.
  std::vector<std::pair<DeferredElement*, std::string>> deferred_;
  void layout_deferred();
  std::unordered_map<std::string, ScrollHandle> scroll_states_;
  std::unordered_map<uint64_t, std::shared_ptr<InputHandler>> input_handlers_;
  struct FocusListener {
    std::shared_ptr<bool> alive;
    uint64_t id;
    std::function<void(bool, Window&, App&)> fn;
  };
  std::vector<FocusListener> focus_listeners_;
  struct Observer {
    std::shared_ptr<bool> alive;
    std::function<void(Window&, App&)> fn;
  };
  std::vector<Observer> bounds_observers_, activation_observers_;
  struct CloseHook {
    std::shared_ptr<bool> alive;
    std::function<bool(Window&, App&)> fn;
  };
  std::vector<CloseHook> close_hooks_;
  std::vector<std::function<void(Window&, App&)>> next_frame_;
  std::optional<uint64_t> focused_;
  Size viewport_{1280, 800};
  float rem_ = 16;
  TextStyle base_text_;
  bool dirty_ = true;
  uint64_t frames_ = 0;
  std::unordered_map<EntityId, std::vector<Element*>> repaintable_;
  std::unordered_set<EntityId> repaint_asked_;
  uint64_t system_moves_ = 0;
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
  // The text elements under a selectable element this frame, in tree
  // order, with that element's id; and the selection, by their positions.
  struct SelectableText {
    std::string area;
    TextElement* el;
  };
  std::vector<SelectableText> selectables_;
  std::string selecting_area_;  // while prepainting
  struct TextSelection {
    std::string area;
    std::pair<size_t, size_t> anchor, focus;  // element position, byte
    bool dragging = true;
    Point pressed;       // where the press began
    bool moved = false;  // the pointer went further than a click's jitter
  };
  std::optional<TextSelection> selection_;
  bool pressing_ = false;  // a mouse press is being dispatched
  std::optional<std::pair<size_t, size_t>> selection_point(const std::string& area, Point p) const;
  void start_selection(Point p, const std::vector<Element*>& path);
  std::string tooltip_gid_;
  std::string tooltip_candidate_;
  Task tooltip_timer_;
  AnyElement tooltip_el_;
  AnyElement drag_el_;
  std::optional<Bounds> ime_cursor_;
  struct PendingPrompt {
    uint64_t serial = 0;
    PromptContent content;
    Sender<size_t> answer;
  };
  std::deque<PendingPrompt> prompts_;
  uint64_t prompt_serial_ = 0;
  AnyElement prompt_el_;
  AnyElement build_prompt();
  void finish_prompt(std::optional<size_t> index);
  friend class PlatformWindow;
};

inline bool FocusHandle::is_focused(const Window& w) const {
  return w.focused() == id_;
}
inline bool FocusHandle::contains_focused(const Window& w) const {
  return w.contains_focused(id_);
}

}  // namespace desktop::ui
