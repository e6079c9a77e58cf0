// What several views show the same way about agents: the label and colour
// of a state word, the small machine glyph, the badge of a worker that
// leads a team, and the split of a pane key. No state; colours follow the
// kit theme in use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::theme {

// "working" and "running" both read "working", "waiting" "needs input",
// the empty word "unknown"; any other word as it is (words are exact).
std::string agent_state_label(std::string_view word);
ui::Hsla agent_state_color(std::string_view word, ui::App& app);
// The same from a kit theme (tests, and views holding one).
ui::Hsla agent_state_color(std::string_view word, const ui::kit::Theme& kit);
// Every state's colour worked out once, for a view that colours many rows
// in one frame (the readable colours cost a contrast search each).
struct AgentStateColors {
  ui::Hsla busy, done, bad, waiting, other;
  ui::Hsla of(std::string_view word) const;
};
AgentStateColors agent_state_colors(const ui::kit::Theme& kit);

// A screen (11 by 8, radius 1.5, a 1-pixel outline) over a stand (6 by 1.2,
// filled), 1 apart, all but the outline times `scale`. With an id, the
// parts are "<id>-screen" and "<id>-stand".
ui::Div machine_glyph(ui::Hsla colour, float scale, std::string id = "");

// "team of N" (or "team" when compact), with the tooltip
// "Leads a team of N workers, adopted as one worker: it reports for them".
ui::Div workers_count_badge(std::string id, size_t members, float padding_x, bool compact,
                            const Palette& palette);
std::string workers_count_tooltip(size_t members);
std::string workers_count_label(size_t members, bool compact);

// "main/%3" is session "main" and pane "%3"; a key with no "/" followed by
// "%" is a pane alone.
std::pair<std::optional<std::string>, std::string> split_session_pane_key(std::string_view key);

}  // namespace desktop::theme
