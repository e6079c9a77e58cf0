// The component kit's single-line text input: an entity holding the text,
// the selection (a caret when empty) and the marked range of an input-method
// composition. It edits through the kit's `input::` actions, bound in the
// key context "Input", takes typed text and compositions from the window,
// copies, cuts and pastes through the clipboard, and tells its subscribers
// when the text changed, Enter was pressed (secondary flag), and it gained
// or lost the focus. Escape with nothing to cancel goes on to the container.
#pragma once

#include <optional>
#include <string>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/input_handler.h"

namespace desktop::ui {

class Window;

namespace input {
DESKTOP_UI_UNIT_ACTION(input, Escape);
DESKTOP_UI_UNIT_ACTION(input, Backspace);
DESKTOP_UI_UNIT_ACTION(input, Delete);
DESKTOP_UI_UNIT_ACTION(input, Left);
DESKTOP_UI_UNIT_ACTION(input, Right);
DESKTOP_UI_UNIT_ACTION(input, SelectLeft);
DESKTOP_UI_UNIT_ACTION(input, SelectRight);
DESKTOP_UI_UNIT_ACTION(input, Home);
DESKTOP_UI_UNIT_ACTION(input, End);
DESKTOP_UI_UNIT_ACTION(input, SelectToHome);
DESKTOP_UI_UNIT_ACTION(input, SelectToEnd);
DESKTOP_UI_UNIT_ACTION(input, SelectAll);
DESKTOP_UI_UNIT_ACTION(input, Copy);
DESKTOP_UI_UNIT_ACTION(input, Cut);
DESKTOP_UI_UNIT_ACTION(input, Paste);
// Enter, with the secondary flag for the secondary-enter chord.
struct Enter final : ActionOf<Enter> {
  static constexpr std::string_view kName = "input::Enter";
  bool secondary = false;
  Enter() = default;
  explicit Enter(bool s) : secondary(s) {}
  friend bool operator==(const Enter& a, const Enter& b) { return a.secondary == b.secondary; }
  static base::Result<std::unique_ptr<Action>> from_json(const nlohmann::json& j);
};
}  // namespace input

struct InputEvent {
  enum class Kind { Changed, Enter, Focus, Blur };
  Kind kind;
  bool secondary = false;  // Enter only
};

class TextInput {
 public:
  // A new input in `window`, empty, with the placeholder.
  static Entity<TextInput> make(Window& window, App& app, std::string placeholder = "");

  const std::string& text() const { return text_; }
  // Replaces the whole text; the caret goes to the end; emits Changed.
  void set_text(std::string text, Context<TextInput>& cx);
  TextRange selection() const { return selection_; }
  std::optional<TextRange> marked() const { return marked_; }
  const FocusHandle& focus_handle() const { return focus_; }
  void focus(Window& w) { w_focus(w); }
  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string p) { placeholder_ = std::move(p); }

  AnyElement render(Window& window, Context<TextInput>& cx);

  // Editing, as the actions and the window's input handler drive it.
  void replace(std::optional<TextRange> range, std::string_view text, Context<TextInput>& cx);
  void replace_and_mark(std::optional<TextRange> range, std::string_view text,
                        std::optional<TextRange> sel, Context<TextInput>& cx);
  void unmark(Context<TextInput>& cx);
  void move_to(size_t offset, bool extend, Context<TextInput>& cx);
  void select_all(Context<TextInput>& cx);
  size_t prev_boundary(size_t offset) const;
  size_t next_boundary(size_t offset) const;
  size_t caret() const { return reversed_ ? selection_.start : selection_.end; }

  // Where the text is drawn and how far it is scrolled (set while painting).
  struct Geometry {
    Bounds bounds;
    float scroll_x = 0;
    std::shared_ptr<class ShapedLine> line;
  };
  std::shared_ptr<Geometry> geometry() const { return geometry_; }

 private:
  void w_focus(Window& w);
  std::string text_;
  std::string placeholder_;
  TextRange selection_;
  bool reversed_ = false;  // the caret is at the start of the selection
  std::optional<TextRange> marked_;
  FocusHandle focus_;
  std::shared_ptr<Geometry> geometry_ = std::make_shared<Geometry>();
  Subscription focus_sub_;
};

// The kit's bindings of the input actions in the context "Input".
void bind_input_keys(App& app);

}  // namespace desktop::ui
