// What the terminal tells its owner while it processes output or changes
// options: new content, titles, clipboard writes, colour and size queries,
// replies for the program, the bell, and the end of a pseudo-terminal child.
// Events are raised with the terminal's lock held; a listener only copies,
// queues or flags, and never takes that lock itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "desktop/terminal/vt/cell.h"

namespace desktop::terminal {

// The text area as a size report needs it.
struct WindowSize {
  uint16_t columns = 0;
  uint16_t rows = 0;
  uint16_t cell_width = 0;
  uint16_t cell_height = 0;
  uint16_t area_width = 0;  // the cells' area in pixels; 0: columns × cell_width
  uint16_t area_height = 0;
  uint16_t width_px() const {
    return area_width ? area_width : uint16_t(std::min(int(columns) * cell_width, 65535));
  }
  uint16_t height_px() const {
    return area_height ? area_height : uint16_t(std::min(int(rows) * cell_height, 65535));
  }
};

namespace event {
struct Wakeup {};            // new content to show
struct MouseCursorDirty {};  // the mouse shape may need to change
struct CursorBlinkingChange {};
struct Title {
  std::string text;
};
struct ResetTitle {};
struct ClipboardStore {
  char kind = 'c';  // the selection the program named ('c', 'p', 's', ...)
  std::string text;
};
struct ClipboardLoad {
  char kind = 'c';
};
struct ColorRequest {
  uint16_t index = 0;  // a palette index, kForeground etc. included
  std::function<std::string(Rgb)> format;
};
struct PtyWrite {  // bytes the terminal answers the program with
  std::string text;
};
struct TextAreaSizeRequest {
  std::function<std::string(WindowSize)> format;
};
struct Bell {};
struct Exit {};  // the child has exited and its output has been read
struct ChildExit {
  int code = 0;
};
}  // namespace event

using TermEvent =
    std::variant<event::Wakeup, event::MouseCursorDirty, event::CursorBlinkingChange, event::Title,
                 event::ResetTitle, event::ClipboardStore, event::ClipboardLoad,
                 event::ColorRequest, event::PtyWrite, event::TextAreaSizeRequest, event::Bell,
                 event::Exit, event::ChildExit>;

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void on_event(TermEvent event) = 0;
};

// A listener that drops every event (a stand-alone grid).
class NullListener final : public EventListener {
 public:
  void on_event(TermEvent) override {}
};

}  // namespace desktop::terminal
