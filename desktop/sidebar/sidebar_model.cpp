/*
 * Turns clicks, drag positions and the sidebar's width into decisions the view acts on: what a
 * click does, which pane edge a drop takes, which blocks get built and how much room a title
 * keeps. The functions hold no state, so the order of calls is free. session_title_room takes its
 * indent from level_indent, so a changed width step there also moves the point where a row's
 * controls go inline.
 */
#include "desktop/sidebar/sidebar_model.h"

#include <algorithm>
#include <string>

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
  // The strict comparisons settle ties: at (0.5, 0.5) Left stays. At (0.1, 0.05) Left's 0.1 loses
  // to 0.05, giving Top.
  if (nearest > v) {
    side = DropSide::Top;
    nearest = v;
  }
  if (nearest > 1 - v) side = DropSide::Bottom;
  return side;
}

bool far_out_of_view(const ui::Bounds& block, const ui::Bounds& list) {
  if (block.size.height <= 0 || list.size.height <= 0) return false;
  float margin = list.size.height;
  float top = list.origin.y - margin;
  float bottom = list.origin.y + list.size.height + margin;
  return block.origin.y + block.size.height < top || block.origin.y > bottom;
}

float session_title_room(float width, float font_size, const SessionRowRight& right) {
  float s = font_size / 0.875f;
  float h = s / 2;
  float sum = 0;
  if (right.question) sum += 14 + h;
  if (right.agents > 0) {
    float k = right.tally_kinds ? float(right.tally_kinds) : 1.f;
    uint32_t largest = right.tally_kinds ? right.largest : right.agents;
    float d = float(std::to_string(largest).size());
    // Three entries with a largest count of 10 at a 16 px font (s = 18.29) give 9.14 + 9.14 + 2 +
    // 3 * 26.06, about 98.5 px.
    float badge = (k - 1) * 0.25f * s + s / 2 + 2 + k * (0.125f * s + 11 + d * 6.2f * 1.03f);
    sum += badge + h;
  }
  if (right.attached > 0) sum += 0.75f * s * 1.55f * 1.03f + h;
  float g = level_indent(width);
  float m = width < 300 ? 0.f : 8.f;
  float e = width < 300 ? 1.f : 4.f;
  float docs = right.docs ? 24.72f : 0.f;
  return width - 1 - g - m - e - 1 - h - 13 - h - sum - (0.525f * s + 2 * h) - docs;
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
