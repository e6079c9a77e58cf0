/*
 * Answers the questions the drawing asks of the sidebar and turns pointer events into its state.
 * Width is worked out afresh from the setting, the dragged edge and the window's room, so
 * `lay_out_in` must store the frame's size before the one-argument `shown_width` and the
 * visibility checks built on it mean anything. Hover and drag methods return whether what is shown
 * changed. Visibility goes by the bounds the last frame recorded, and what was not yet recorded
 * counts as visible.
 */
#include "desktop/workspace/window_sidebar.h"

#include <fmt/format.h>

#include <algorithm>

#include "desktop/core/settings/settings.h"

namespace desktop::workspace {

namespace {
// The terminal keeps this much of a window's width before the sidebar's;
// the sidebar narrows down to its least width, then gives way.
constexpr float kTerminalRoom = 520;
constexpr float kSidebarLeast = 180;
constexpr float kSidebarMost = 480;
}  // namespace

// Clears the other two menus, and restarts the keyboard's highlight and typing, which would
// otherwise point into the previous menu's rows.
void WindowSidebar::open_machine_menu(sidebar::MachineTarget machine) {
  machine_menu_ = std::move(machine);
  window_menu_.reset();
  account_menu_open_ = false;
  forget_menu_keys();
}

void WindowSidebar::open_window_menu(sidebar::WindowKey row) {
  window_menu_ = std::move(row);
  machine_menu_.reset();
  account_menu_open_ = false;
  forget_menu_keys();
}

void WindowSidebar::close_menus() {
  forget_menu_keys();
  machine_menu_.reset();
  window_menu_.reset();
  account_menu_open_ = false;
}

namespace {
// The pointer entered the row (in) or left it: whether the hovered row
// changed. A leave of a row no longer hovered changes nothing.
template <class Key>
bool hover(std::optional<Key>& hovered, const Key& row, bool in) {
  // With b entered before a is left, the late leave of a finds b hovered: false == false, so b
  // stays.
  if (in == (hovered == row)) return false;
  if (in)
    hovered = row;
  else
    hovered.reset();
  return true;
}
}  // namespace

bool WindowSidebar::hover_session(const sidebar::SessionKey& row, bool in) {
  return hover(hovered_session_, row, in);
}

bool WindowSidebar::hover_window(const sidebar::WindowKey& row, bool in) {
  return hover(hovered_window_, row, in);
}

bool WindowSidebar::gives_way(const core::Settings& settings, float window_width) {
  // At 699 px the terminal's 520 leave 179, under the least 180, so it gives way; at 700 it does
  // not. A closed sidebar or a width of 0 never gives way.
  return settings.sidebar_open && window_width > 0 && window_width - kTerminalRoom < kSidebarLeast;
}

float WindowSidebar::width(const core::Settings& settings) const {
  // The dragged edge wins over the setting, and the clamp also bounds a saved width out of range:
  // 900 gives 480.
  return std::clamp(drag_width_.value_or(settings.sidebar_width), kSidebarLeast, kSidebarMost);
}

std::optional<float> WindowSidebar::shown_width(const core::Settings& settings,
                                                float window_width) const {
  if (!settings.sidebar_open) return std::nullopt;
  float width = this->width(settings);
  // Before the first frame there is no room to measure, so the width goes unlimited by it.
  if (window_width <= 0) return width;
  if (gives_way(settings, window_width)) {
    if (!shown_anyway_) return std::nullopt;
    return kSidebarLeast;
  }
  // At least 180 px of room is certain here, so the result stays within the least width: a setting
  // of 440 in an 800 px window gives 280.
  return std::min(width, window_width - kTerminalRoom);
}

void WindowSidebar::drag_edge_to(float x) {
  drag_width_ = std::clamp(x, kSidebarLeast, kSidebarMost);
}

void WindowSidebar::lay_out_in(const core::Settings& settings, float window_width,
                               float window_height) {
  window_width_ = window_width;
  window_height_ = window_height;
  // A closed sidebar counts as not giving way, so this also drops the shown-anyway toggle while it
  // is closed.
  follow_room(gives_way(settings, window_width));
}

std::optional<float> WindowSidebar::end_resize() {
  resizing_ = false;
  // Emptying the drag width puts `width` back on the setting, so the caller has to save the
  // returned value to keep it.
  return std::exchange(drag_width_, std::nullopt);
}

bool WindowSidebar::drag_over_pane(uint32_t pane, sidebar::DropSide side) {
  // A side remembered from an earlier leave must not decide a later drop.
  drop_last_.reset();
  if (drop_indicator_ == std::make_pair(pane, side)) return false;
  drop_indicator_ = std::make_pair(pane, side);
  return true;
}

bool WindowSidebar::drag_left_pane(uint32_t pane) {
  // The leave comes before the drop too: the side stays for it.
  if (!drop_indicator_ || drop_indicator_->first != pane) return false;
  drop_last_ = std::exchange(drop_indicator_, std::nullopt);
  return true;
}

sidebar::DropSide WindowSidebar::take_drop(uint32_t pane) {
  auto side = sidebar::DropSide::Right;
  // The live indicator comes first, then the side kept by the leave; either counts only for this
  // very pane.
  if (drop_indicator_ && drop_indicator_->first == pane)
    side = drop_indicator_->second;
  else if (drop_last_ && drop_last_->first == pane)
    side = drop_last_->second;
  drop_indicator_.reset();
  drop_last_.reset();
  return side;
}

sidebar::SidebarMode WindowSidebar::mode(const std::string& machine) const {
  auto it = modes_.find(machine);
  return it == modes_.end() ? sidebar::SidebarMode::Agents : it->second;
}

bool WindowSidebar::block_in_view(const std::string& id) const {
  auto it = blocks_.find(id);
  if (it == blocks_.end() || !it->second) return true;
  return !sidebar::far_out_of_view(it->second->bounds, list_bounds_->bounds);
}

bool WindowSidebar::shows_session(const core::Settings& settings, const std::string& slug,
                                  std::string_view session) const {
  if (!shown_width(settings)) return false;
  // The machine's block first: far from the view, its sessions are not drawn.
  for (const std::string& id :
       {"machine-block-" + slug, fmt::format("session-{}-{}", slug, session)}) {
    if (!block_in_view(id)) return false;
  }
  return true;
}

bool WindowSidebar::shows_machine(const core::Settings& settings, const records::Machine& m) const {
  // Without sessions there is no block to test, so the sidebar being drawn is enough.
  if (m.sessions.empty()) return shown_width(settings).has_value();
  return std::ranges::any_of(
      m.sessions, [&](const auto& s) { return shows_session(settings, m.slug, s.name); });
}

ui::BoundsHandle WindowSidebar::block_bounds(const std::string& id) const {
  auto it = blocks_.find(id);
  return it == blocks_.end() ? nullptr : it->second;
}

void WindowSidebar::toggle_fold(const std::string& key, bool fallback) {
  auto it = folds_.find(key);
  // A group without an entry shows its fallback, so the first toggle stores the opposite: a
  // fallback of true stores false.
  bool now = it == folds_.end() ? fallback : it->second;
  folds_[key] = !now;
}

}  // namespace desktop::workspace
