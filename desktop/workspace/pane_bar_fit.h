// How much of a pane bar's right-hand group shows at the bar's width: each
// control with its words, the controls as icons, or one menu button (with
// the view's close beside it). The window strip keeps room for its current
// window, "N more" and "+", and the pane's title its words, before the
// group shrinks; only in the menu fit may the title be cut.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "desktop/ui/element.h"

namespace desktop::workspace {

enum class BarFit { Full = 0, Icons = 1, Menu = 2 };

// A pane bar's measures across frames: the bar, its right-hand group and
// its title as the last layout found them, and the group's width at each
// fit as last drawn there with the same controls.
struct BarFitState {
  BarFit fit = BarFit::Full;
  ui::BoundsHandle bar = std::make_shared<ui::BoundsRecord>();
  ui::BoundsHandle right = std::make_shared<ui::BoundsRecord>();
  ui::BoundsHandle title = std::make_shared<ui::BoundsRecord>();
  std::array<std::optional<float>, 3> right_widths;
  std::string controls;
  std::optional<float> title_width;
  std::string title_text;
};

// The bar's padding (8 px each side) and the gap between its groups.
inline constexpr float kBarChrome = 8 + 8 + 8;

// This frame's fit, from what the last frame measured. `controls` names
// the controls the group holds this frame (a change forgets the widths);
// `strip_min` is the room the window strip keeps; `title` the title's text
// (empty without one). The fullest fit whose group leaves that room is
// taken; a fit not measured yet is drawn once to be measured.
// `needs_frame` is set when the fit changed, so the bar is drawn again.
BarFit choose_bar_fit(BarFitState& s, const std::string& controls, float strip_min,
                      const std::string& title, bool& needs_frame);

}  // namespace desktop::workspace
