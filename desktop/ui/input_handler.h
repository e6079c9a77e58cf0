// What a text input tells the window so that typing and input-method
// composition reach it: its text, selection and marked (composing) range,
// and where a range is drawn. Ranges are UTF-8 byte offsets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ui/geometry.h"

namespace desktop::ui {

struct TextRange {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
  size_t length() const { return end - start; }
};

class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual std::string text() const = 0;
  virtual TextRange selected_range() const = 0;
  virtual std::optional<TextRange> marked_range() const = 0;
  // Replaces `range` (the marked range, else the selection, when none) and
  // ends any composition.
  virtual void replace_text_in_range(std::optional<TextRange> range, std::string_view text) = 0;
  // Composition text: replaces as above and marks the new text;
  // `selected_in_marked` places the caret inside it.
  virtual void replace_and_mark_text_in_range(std::optional<TextRange> range, std::string_view text,
                                              std::optional<TextRange> selected_in_marked) = 0;
  virtual void unmark_text() = 0;
  virtual std::optional<Bounds> bounds_for_range(TextRange range) const = 0;
};

}  // namespace desktop::ui
