// Keystrokes, key contexts and the keymap: one ordered list of bindings,
// each a keystroke, an action value and an optional context predicate. A
// keystroke is matched against the context stack of the focused element
// (outermost first): deeper matches first, later bindings first at equal
// depth.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/ui/action.h"

namespace desktop::ui {

struct Modifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the logo key
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
  bool any() const { return ctrl || alt || shift || platform; }
};

struct Keystroke {
  Modifiers modifiers;
  // Lower-case letter, digit, unshifted punctuation, or a named key
  // ("left", "pageup", "tab", "escape", "enter", "f3", "backspace", "menu",
  // "begin" (the keypad's middle key), ...).
  std::string key;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;

  // "ctrl-shift-=" style; modifier words ctrl, alt, shift, secondary (ctrl
  // here), cmd/super/platform, in any order.
  static base::Result<Keystroke> parse(std::string_view text);
  // The keymap form, modifiers in the order ctrl, alt, shift, platform.
  std::string text() const;
  // The menu form ("Ctrl+Shift+D").
  std::string label() const;
};

// The names one element carries.
struct KeyContext {
  std::vector<std::string> names;
  bool has(std::string_view name) const;
  // "Terminal" or "Compose Input" (names split on blanks).
  static KeyContext parse(std::string_view text);
};

// "Name" or "Outer > Inner".
class ContextPredicate {
 public:
  static base::Result<ContextPredicate> parse(std::string_view text);
  // The largest position d (1-based, from the innermost end N down to 1) at
  // which the predicate holds with element d as the innermost; 0 for none.
  size_t depth_in(const std::vector<KeyContext>& stack) const;
  std::string text() const;

 private:
  std::optional<std::string> outer_;
  std::string inner_;
};

struct KeyBinding {
  Keystroke keystroke;
  std::unique_ptr<Action> action;
  std::optional<ContextPredicate> context;
};

// A binding from texts that are fixed in code: a text that does not parse
// is a programming error and stops the program.
KeyBinding key_binding(std::string_view keys, const Action& action,
                       std::optional<std::string_view> context = std::nullopt);

class Keymap {
 public:
  void add_bindings(std::vector<KeyBinding> bindings);
  size_t size() const { return bindings_.size(); }
  const KeyBinding& at(size_t index) const { return bindings_[index]; }

  // The bindings of `keystroke` that match `stack`, in the order they are
  // to be tried.
  std::vector<const KeyBinding*> match(const Keystroke& keystroke,
                                       const std::vector<KeyContext>& stack) const;
  // The last-installed binding of an equal action, preferring one without
  // context (for menus).
  const KeyBinding* binding_for(const Action& action) const;
  // A keystroke that reaches `action` in `stack` (the first binding tried
  // for it is that action), for texts that tell the user a key; none when
  // every key bound to it is taken first by another binding there.
  std::optional<Keystroke> reachable_keystroke(const Action& action,
                                               const std::vector<KeyContext>& stack) const;

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace desktop::ui
