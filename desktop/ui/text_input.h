// The component kit's text input, single-line or multi-line: an entity holding the text,
// the selection (a caret when empty) and the marked range of an input-method
// composition. It edits through the kit's `input::` actions, bound in the
// key context "Input", takes typed text and compositions from the window,
// copies, cuts and pastes through the clipboard, and tells its subscribers
// when the text changed, Enter was pressed (secondary flag), and it gained
// or lost the focus. Escape with nothing to cancel goes on to the container.
//
// A multi-line input soft-wraps its text to its width and is between
// `min_rows` and `max_rows` rows high, growing with its text (equal counts:
// a fixed height); beyond `max_rows` it scrolls (wheel, and the caret kept in
// view). Shift+Enter breaks the line; plain Enter is reported, or breaks the
// line when `enter_breaks_line` is set (then only the secondary Enter is
// reported). Up and Down move between rows. Pasted text keeps its line
// breaks (CR LF and a lone CR become LF). Only the rows on screen are shaped
// (text_wrap.h), so long drafts stay fast. A single-line input leaves Up,
// Down and Shift+Enter to its container.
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
DESKTOP_UI_UNIT_ACTION(input, Up);
DESKTOP_UI_UNIT_ACTION(input, Down);
DESKTOP_UI_UNIT_ACTION(input, Newline);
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

struct MultilineOptions {
  size_t min_rows = 1;
  size_t max_rows = 8;
  bool enter_breaks_line = false;
};

class WrappedText;

class TextInput {
 public:
  // A new input in `window`, empty, with the placeholder.
  static Entity<TextInput> make(Window& window, App& app, std::string placeholder = "");
  static Entity<TextInput> make_multiline(Window& window, App& app, std::string placeholder,
                                          MultilineOptions options);

  bool multiline() const { return multiline_.has_value(); }
  const std::optional<MultilineOptions>& multiline_options() const { return multiline_; }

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
  // The start and end of the line holding an offset (the whole text when
  // single-line).
  size_t line_start(size_t offset) const;
  size_t line_end(size_t offset) const;
  size_t caret() const { return reversed_ ? selection_.start : selection_.end; }

  // Where the text is drawn and how far it is scrolled (set while painting).
  struct Geometry {
    Bounds bounds;
    float scroll_x = 0;
    std::shared_ptr<class ShapedLine> line;
    // Multi-line: the rows, the first row shown, how many are shown.
    std::shared_ptr<WrappedText> wrap;
    float scroll_y = 0;
    size_t shown_rows = 1;
    float line_height = 16;
    size_t caret_seen = static_cast<size_t>(-1);  // scrolled into view already
  };
  std::shared_ptr<Geometry> geometry() const { return geometry_; }

 private:
  void w_focus(Window& w);
  void move_rows(int delta, bool extend, Context<TextInput>& cx);
  std::optional<MultilineOptions> multiline_;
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
