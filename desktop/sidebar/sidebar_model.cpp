#include "desktop/sidebar/sidebar_model.h"

#include <algorithm>

namespace desktop::sidebar {

SessionClick session_click_effect(bool alt, int click_count, bool keyboard, bool current) {
  // The keyboard carries no modifiers.
  if (alt && !keyboard) return SessionClick::SplitRight;
  if (current && (keyboard || click_count < 2)) return SessionClick::Fold;
  return SessionClick::Open;
}

WindowClick window_click_effect(bool alt, int click_count, bool keyboard, bool terminal_tab) {
  if (keyboard) return WindowClick::Goto;
  if (click_count >= 2) return WindowClick::Rename;
  if (alt && terminal_tab) return WindowClick::SplitRight;
  return WindowClick::Goto;
}

DropSide drop_side(float u, float v) {
  u = std::clamp(u, 0.f, 1.f);
  v = std::clamp(v, 0.f, 1.f);
  DropSide side = u > 1 - u ? DropSide::Right : DropSide::Left;
  float nearest = std::min(u, 1 - u);
  if (nearest > v) {
    side = DropSide::Top;
    nearest = v;
  }
  if (nearest > 1 - v) side = DropSide::Bottom;
  return side;
}

float level_indent(float width) {
  return width < 220 ? 8.f : width < 300 ? 12.f : 16.f;
}

float window_column_margin(float width) {
  return width < 220 ? 5.f : width < 300 ? 7.f : 9.f;
}

float window_column_padding(float width) {
  return width < 300 ? 1.f : 4.f;
}

std::string machine_id_part(const MachineTarget& m) {
  return m.local ? std::string("local") : m.slug;
}

}  // namespace desktop::sidebar
