/*
 * Routes input method text to the handler of the focused input. Handlers are stored by focus id,
 * and the focused one is looked up anew for each call. Preedit and commit first make sure a frame
 * has been drawn, since drawing is what registers handlers, then edit inside an app update.
 */
#include "desktop/ui/window_text_input.h"

#include <algorithm>

#include "desktop/ui/window.h"

namespace desktop::ui {

WindowTextInput::WindowTextInput(Window& window) : window_(window) {}

void WindowTextInput::set_input_handler(uint64_t focus_id, std::shared_ptr<InputHandler> handler) {
  input_handlers_[focus_id] = std::move(handler);
}

InputHandler* WindowTextInput::focused_input_handler() const {
  auto focused = window_.focused();
  if (!focused) return nullptr;
  auto it = input_handlers_.find(*focused);
  return it == input_handlers_.end() ? nullptr : it->second.get();
}

namespace {
// The byte offset of UTF-16 index `u16` in `s`.
size_t utf16_to_byte(std::string_view s, int u16) {
  // Walks whole characters: four-byte sequences count as two units, shorter ones as one. In "é😀x",
  // index 3 gives byte 6; index 2, inside the surrogate pair, also gives 6, so the result does not
  // split the emoji.
  size_t i = 0;
  int units = 0;
  while (i < s.size() && units < u16) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    units += n == 4 ? 2 : 1;
    i += n;
  }
  // A sequence cut off at the end could step past the string.
  return std::min(i, s.size());
}
}  // namespace

void WindowTextInput::ime_preedit(std::string_view text, int caret_utf16) {
  if (window_.needs_draw() || !window_.root_element()) window_.draw();
  InputHandler* h = focused_input_handler();
  if (!h) return;
  window_.app().update([&](App&) {
    // An empty preedit ends the composition: its marked text is deleted, then the mark cleared.
    if (text.empty()) {
      if (auto m = h->marked_range()) h->replace_text_in_range(*m, "");
      h->unmark_text();
      return;
    }
    size_t caret = utf16_to_byte(text, caret_utf16);
    h->replace_and_mark_text_in_range(std::nullopt, text, TextRange{caret, caret});
  });
}

void WindowTextInput::ime_commit(std::string_view text) {
  if (window_.needs_draw() || !window_.root_element()) window_.draw();
  InputHandler* h = focused_input_handler();
  if (!h) return;
  window_.app().update([&](App&) { h->replace_text_in_range(std::nullopt, text); });
}

std::optional<Bounds> WindowTextInput::ime_cursor_bounds() const {
  InputHandler* h = focused_input_handler();
  if (!h) return std::nullopt;
  return h->bounds_for_range(h->selected_range());
}

}  // namespace desktop::ui
