/*
 * Turns agent state words into labels and colours, and builds the small elements that stand for a
 * machine or a team. A state's colour can be had one word at a time or from a table worked out
 * once, and the two must agree: the single lookup settles some words itself and hands the rest to
 * the table.
 */
#include "desktop/theme/agent_marks.h"

#include "desktop/ui/kit.h"

namespace desktop::theme {

std::string agent_state_label(std::string_view word) {
  if (word.empty()) return "unknown";
  if (word == "running") return "working";
  if (word == "waiting") return "needs input";
  return std::string(word);
}

// Filled by position: busy, done, bad, waiting, other. All five have the same type, so reordering
// the fields would still compile and swap colours silently.
AgentStateColors agent_state_colors(const ui::kit::Theme& kit) {
  auto readable = readable_text_colors(ThemeInputs::from_kit(kit));
  return {kit.accent, kit.success, kit.danger, readable[4], readable[1]};
}

// The match is exact, so "Working", the empty word and any unlisted word get `other`.
ui::Hsla AgentStateColors::of(std::string_view word) const {
  if (word == "working" || word == "running") return busy;
  if (word == "done") return done;
  if (word == "lost" || word == "error") return bad;
  if (word == "waiting") return waiting;
  return other;
}

// The words settled here skip the contrast search; "waiting" and unlisted words pay for it. The
// words and colours repeat those in AgentStateColors::of(), so a change to one belongs in both.
ui::Hsla agent_state_color(std::string_view word, const ui::kit::Theme& kit) {
  if (word == "working" || word == "running") return kit.accent;
  if (word == "done") return kit.success;
  if (word == "lost" || word == "error") return kit.danger;
  return agent_state_colors(kit).of(word);
}

ui::Hsla agent_state_color(std::string_view word, ui::App& app) {
  return agent_state_color(word, ui::kit::theme(app));
}

ui::Div machine_glyph(ui::Hsla colour, float scale, std::string id) {
  using ui::px;
  ui::Div screen = ui::div();
  if (!id.empty()) screen.id(id + "-screen");
  screen.w(px(11 * scale)).h(px(8 * scale)).rounded(1.5f * scale).border(1).border_color(colour);
  ui::Div stand = ui::div();
  if (!id.empty()) stand.id(id + "-stand");
  stand.w(px(6 * scale)).h(px(1.2f * scale)).rounded(0.6f * scale).bg(colour);
  ui::Div outer = ui::div();
  // Moved from last, since both part ids above are built from it.
  if (!id.empty()) outer.id(std::move(id));
  outer.flex_grow(0)
      .flex_shrink_0()
      .flex_col()
      .items_center()
      .gap(px(1 * scale))
      .child(std::move(screen))
      .child(std::move(stand));
  return outer;
}

std::string workers_count_label(size_t members, bool compact) {
  return compact ? "team" : "team of " + std::to_string(members);
}

std::string workers_count_tooltip(size_t members) {
  // Only one is singular; zero reads "0 workers".
  std::string count = members == 1 ? "1 worker" : std::to_string(members) + " workers";
  return "Leads a team of " + count + ", adopted as one worker: it reports for them";
}

ui::Div workers_count_badge(std::string id, size_t members, float padding_x, bool compact,
                            const Palette& palette) {
  using ui::px;
  ui::Div badge = ui::div();
  badge.id(std::move(id))
      .flex_grow(0)
      .flex_shrink_0()
      .px_(px(padding_x))
      .rounded(4)  // a quarter rem
      .border(1)
      .border_color(palette.team)
      .bg(ui::transparent_black())
      .text_size(px(10))
      .text_color(palette.team)
      .tooltip([tip = workers_count_tooltip(members)](ui::Window&, ui::App& app) {
        // The closure owns its text, because it runs after this function has returned.
        return ui::kit::tooltip_text(app, tip);
      })
      .child(ui::text(workers_count_label(members, compact)));
  return badge;
}

std::pair<std::optional<std::string>, std::string> split_session_pane_key(std::string_view key) {
  size_t slash = key.find('/');
  // Only the first slash is looked at: in "a/b/%3" a "b" follows it, so the whole key is the pane.
  // In "main/" the slash is at 4 and the size is 5, so the size check stops the read past the end.
  if (slash == std::string_view::npos || slash + 1 >= key.size() || key[slash + 1] != '%')
    return {std::nullopt, std::string(key)};
  // For "/%3" the session is present but empty, which differs from having no session.
  return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

}  // namespace desktop::theme
