#include "desktop/ui/key_convert.h"

#include <cctype>
#include <string_view>

namespace desktop::ui {

std::optional<Keystroke> keystroke_from_qt(int key, Qt::KeyboardModifiers m) {
  Keystroke k;
  k.modifiers = {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
                 m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::MetaModifier)};
  struct Named {
    int qt;
    const char* name;
  };
  static const Named named[] = {
      {Qt::Key_Left, "left"},           {Qt::Key_Right, "right"},   {Qt::Key_Up, "up"},
      {Qt::Key_Down, "down"},           {Qt::Key_PageUp, "pageup"}, {Qt::Key_PageDown, "pagedown"},
      {Qt::Key_Home, "home"},           {Qt::Key_End, "end"},       {Qt::Key_Tab, "tab"},
      {Qt::Key_Escape, "escape"},       {Qt::Key_Return, "enter"},  {Qt::Key_Enter, "enter"},
      {Qt::Key_Backspace, "backspace"}, {Qt::Key_Delete, "delete"}, {Qt::Key_Insert, "insert"},
      {Qt::Key_Space, "space"},         {Qt::Key_Menu, "menu"},
  };
  // The keypad's middle key without Num Lock (X's KP_Begin).
  if (key == Qt::Key_Clear && m.testFlag(Qt::KeypadModifier)) {
    k.key = "begin";
    return k;
  }
  if (key == Qt::Key_Backtab) {
    k.key = "tab";
    k.modifiers.shift = true;
    return k;
  }
  for (const auto& n : named)
    if (n.qt == key) {
      k.key = n.name;
      return k;
    }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
    k.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
    return k;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    k.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    return k;
  }
  if (key > 0x20 && key < 0x7f) {
    // Shifted symbols name their unshifted key.
    static constexpr std::string_view shifted = "!@#$%^&*()_+{}|:\"<>?~";
    static constexpr std::string_view plain = "1234567890-=[]\\;',./`";
    char c = static_cast<char>(key);
    if (auto i = shifted.find(c); i != std::string_view::npos) {
      k.key = std::string(1, plain[i]);
      k.modifiers.shift = true;
    } else {
      k.key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return k;
  }
  return std::nullopt;
}

}  // namespace desktop::ui
