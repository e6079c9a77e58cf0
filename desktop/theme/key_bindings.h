// The program's fixed keymap, installed once at start-up after the kit's
// own bindings, in this order: the main table, shift-enter for the kit's
// inputs, the compose rows, the docs view's rows, the vault switcher's rows.
#pragma once

#include <vector>

#include "desktop/ui/keymap.h"

namespace desktop::ui {
class App;
}

namespace desktop::theme {

// The rows of the main table, in installation order.
std::vector<ui::KeyBinding> default_key_table();
void bind_default_keys(ui::App& app);
// "shift-enter" in "Input": the kit's Enter with its secondary flag.
void bind_shift_enter(ui::App& app);
void bind_compose_keys(ui::App& app);
void bind_docs_keys(ui::App& app);
// The vault view's start-up rows (its switcher and title editor).
void bind_vault_switcher_keys(ui::App& app);
// All of the above, in start-up order.
void install_keymap(ui::App& app);

}  // namespace desktop::theme

// The name the terminal view's window test still takes from desktop::app.
namespace desktop::app {
using theme::install_keymap;
}  // namespace desktop::app
