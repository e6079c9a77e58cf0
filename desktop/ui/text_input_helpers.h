// Small operations views do on a kit input, each one update of the input
// on the UI thread (never from inside an update of the same input).
#pragma once

#include <string_view>

#include "desktop/ui/app.h"
#include "desktop/ui/text_input.h"

namespace desktop::ui {

class Window;

void focus_text_input(const Entity<TextInput>& input, Window& window, App& app);
// Empty, the caret at the start.
void clear_text_input(const Entity<TextInput>& input, App& app);
// A new input: the text (when not empty), the caret at its end; focused.
void fill_and_focus_input(const Entity<TextInput>& input, Window& window, App& app,
                          std::string_view text);
// At the caret; a selection is not replaced; afterwards nothing is selected
// and the caret stands after the inserted text.
void insert_input_text(const Entity<TextInput>& input, App& app, std::string_view text);
// An input method is composing in it (the marked range is set).
bool input_is_composing(const Entity<TextInput>& input, App& app);

}  // namespace desktop::ui
