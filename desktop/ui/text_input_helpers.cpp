/*
 * Each helper makes one pass through `input.update` and changes the entity only by TextInput's own
 * methods; the composition check just reads it.
 */
#include "desktop/ui/text_input_helpers.h"

#include "desktop/ui/window.h"

namespace desktop::ui {

void focus_text_input(const Entity<TextInput>& input, Window& window, App& app) {
  input.update(app, [&](TextInput& t, Context<TextInput>&) { t.focus(window); });
}

void clear_text_input(const Entity<TextInput>& input, App& app) {
  input.update(app, [](TextInput& t, Context<TextInput>& cx) {
    t.set_text("", cx);
    t.move_to(0, false, cx);
  });
}

void fill_and_focus_input(const Entity<TextInput>& input, Window& window, App& app,
                          std::string_view text) {
  input.update(app, [&](TextInput& t, Context<TextInput>& cx) {
    // Empty text skips the replace, so the call then only moves the focus.
    if (!text.empty()) t.replace(std::nullopt, text, cx);
    t.focus(window);
  });
}

void insert_input_text(const Entity<TextInput>& input, App& app, std::string_view text) {
  input.update(app, [&](TextInput& t, Context<TextInput>& cx) {
    // The caret is capped at the text's length, so the range below cannot start past the end.
    size_t at = std::min(t.caret(), t.text().size());
    // Start equals end, so the range covers no text and nothing selected is overwritten.
    t.replace(TextRange{at, at}, text, cx);
  });
}

bool input_is_composing(const Entity<TextInput>& input, App& app) {
  return input.read(app).marked().has_value();
}

}  // namespace desktop::ui
