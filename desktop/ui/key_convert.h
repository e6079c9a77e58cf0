// Qt's key codes and modifiers as our keystrokes: letters lower-case,
// shifted punctuation as its unshifted key plus shift (US layout), Backtab
// as shift-tab, keypad Enter as enter.
#pragma once

#include <QtCore/qnamespace.h>

#include <optional>

#include "desktop/ui/keymap.h"

namespace desktop::ui {

// Nullopt for keys that are modifiers alone or unknown.
std::optional<Keystroke> keystroke_from_qt(int key, Qt::KeyboardModifiers modifiers);

}  // namespace desktop::ui
