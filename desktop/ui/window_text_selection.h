// The text selected with the pointer in a window: the text elements inside
// each selectable element of the frame, in tree order (the outermost such
// element names the area and holds one selection), and the selection by
// their positions. A part of `Window` (its base); the window's prepaint
// lists the texts and its pointer dispatch starts, drags and ends the
// selection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/color.h"
#include "desktop/ui/element.h"

namespace desktop::ui {

class Window;

class WindowTextSelection {
 public:
  WindowTextSelection(const WindowTextSelection&) = delete;
  WindowTextSelection& operator=(const WindowTextSelection&) = delete;

  // What is selected ("" when nothing), the texts of its elements joined
  // by line feeds; the bytes of a text element it covers.
  std::string selected_text() const;
  std::optional<std::pair<size_t, size_t>> selection_in(const TextElement& e) const;
  Hsla selection_color() const;

 protected:
  explicit WindowTextSelection(Window& window);

  struct SelectableText {
    std::string area;
    TextElement* el;
  };
  struct TextSelection {
    std::string area;
    std::pair<size_t, size_t> anchor, focus;  // element position, byte
    bool dragging = true;
    Point pressed;       // where the press began
    bool moved = false;  // the pointer went further than a click's jitter
  };
  // Where a point falls among an area's texts.
  std::optional<std::pair<size_t, size_t>> selection_point(const std::string& area, Point p) const;
  // A press: a selection begins when it lands on a text of a selectable
  // element on its path; any press clears the one shown.
  void start_selection(Point p, const std::vector<Element*>& path);

  std::vector<SelectableText> selectables_;
  std::string selecting_area_;  // while prepainting
  std::optional<TextSelection> selection_;

 private:
  Window& window_;
};

}  // namespace desktop::ui
