// The window's 26 px status bar and its "USAGE AND MEMORY" pop-up, built
// afresh at every draw from what the window hands it: the machine the bar
// reports on, this machine's guard, the pop-up's machines and the clicks'
// roads back into the window. The bar keeps no state and asks nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/ptys.h"
#include "desktop/records/usage.h"
#include "desktop/status/usage_rules.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::status {

using Click = std::function<void(ui::EventContext&)>;

// One machine as the bar and the pop-up draw it.
struct MachineCard {
  std::string name;
  std::string os_icon;  // an OS id of the sidebar's icons
  ui::Hsla color;       // its machine colour
  std::optional<MemoryFigures> figures;
  std::optional<records::UsageReport> usage;
  std::optional<records::Ptys> ptys;
  Click open_metrics;  // also closes the pop-up
  Click open_ghosts;   // also closes the pop-up
};

struct StatusBarInput {
  MachineCard source;
  bool source_local = true;
  // LocalGuard's report; drawn only for this machine and while on.
  std::optional<records::Guard> guard;
  bool popup_open = false;
  // This machine first, then the online account machines; every entry
  // counts for the ids, drawn or not.
  std::vector<MachineCard> popup;
  int64_t now_ms = 0;
  Click toggle_popup, close_popup, open_settings;
  // Where the usage item was drawn: a press there toggles the pop-up
  // rather than closing it as a press outside.
  ui::BoundsHandle usage_bounds;
};

inline constexpr float kStatusBarHeight = 26;

ui::AnyElement render_status_bar(const StatusBarInput& in, const theme::Palette& p);
// The PTY badge at level warn or critical: "⚠ PTY 200/256".
std::optional<ui::Div> ptys_level_badge(std::string id, const std::optional<records::Ptys>& ptys,
                                        const theme::Palette& p, Click on_click);
// "mem 42% · swap 3%" in the level's colour with the swap sparkline.
ui::Div memory_text_parts(const MemoryFigures& f, const theme::Palette& p);
ui::Hsla usage_color(int level, const theme::Palette& p);
// A card raised over the page: the panel colour, a border, 8 px corners
// and the large drop shadow.
ui::Div raised_card(std::string id, const theme::Palette& p);

}  // namespace desktop::status
