// Input events as elements receive them, and the context a listener runs
// in: which phase, whether to stop, and (for actions) whether it was taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/ui/geometry.h"
#include "desktop/ui/keymap.h"

namespace desktop::ui {

class App;
class Window;

enum class MouseButton { Left, Right, Middle };
enum class DispatchPhase { Capture, Bubble };

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};
struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};
struct MouseMoveEvent {
  Point position;
  bool left_pressed = false;
  Modifiers modifiers;
};
struct ScrollWheelEvent {
  Point position;
  Point delta;            // positive y scrolls toward the start
  bool in_lines = false;  // delta in lines, else pixels
  Modifiers modifiers;
};
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  // Enter or Space on the focused element, not the pointer: `down` and
  // `up` then hold the element's centre.
  bool keyboard = false;
};
struct KeyDownEvent {
  Keystroke keystroke;
  std::string text;  // what the key types, if anything
  bool is_held = false;
  bool keypad = false;  // a key of the numeric keypad
};
struct KeyUpEvent {
  Keystroke keystroke;
};
struct ModifiersChangedEvent {
  Modifiers modifiers;
};

class EventContext {
 public:
  EventContext(Window& w, App& a, DispatchPhase p) : window(w), app(a), phase(p) {}
  Window& window;
  App& app;
  DispatchPhase phase;
  void stop_propagation() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // For actions: leave the action untaken so the next binding is tried.
  void propagate() { taken_ = false; }
  bool taken() const { return taken_; }
  void reset_taken() { taken_ = true; }

 private:
  bool stopped_ = false;
  bool taken_ = true;
};

}  // namespace desktop::ui
