// The text a window's focused input takes: the input handlers its text
// inputs register while they prepaint (one per focus handle, dropped with
// each frame), and the input method's composition handed to the focused
// one. A part of `Window` (its base, so the platform side calls
// `window.ime_commit(...)`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "desktop/ui/geometry.h"
#include "desktop/ui/input_handler.h"

namespace desktop::ui {

class Window;

class WindowTextInput {
 public:
  WindowTextInput(const WindowTextInput&) = delete;
  WindowTextInput& operator=(const WindowTextInput&) = delete;

  // Set by text inputs while they prepaint.
  void set_input_handler(uint64_t focus_id, std::shared_ptr<InputHandler> handler);
  InputHandler* focused_input_handler() const;
  // Input method composition for the focused input.
  void ime_preedit(std::string_view text, int caret_utf16);
  void ime_commit(std::string_view text);
  std::optional<Bounds> ime_cursor_bounds() const;

 protected:
  explicit WindowTextInput(Window& window);
  // A new frame: its inputs register again.
  void clear_input_handlers() { input_handlers_.clear(); }

 private:
  Window& window_;
  std::unordered_map<uint64_t, std::shared_ptr<InputHandler>> input_handlers_;
};

}  // namespace desktop::ui
