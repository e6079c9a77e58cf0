/*
 * Turns a StatusBarInput and a palette into the status bar's elements, keeping nothing between two
 * drawings; clicks go to the callbacks in the input. render_status_bar lays out the source
 * machine's usage on the left and its terminal badge, guard and memory figures on the right, and
 * adds the popup when it is open. The popup has a block for each machine with something to show
 * and is built from the same helpers as the bar. usage_bounds links the two: the usage strip
 * records its place there, and the popup reads it to judge a press outside itself.
 */
#include "desktop/status/status_bar.h"

#include <fmt/format.h>

#include <cmath>

#include "desktop/settings/usage_guard.h"
#include "desktop/sidebar/elements.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/painters.h"

namespace desktop::status {

namespace {

using namespace ui;

constexpr const char* kMemoryTooltip =
    "Memory and swap now; swap over the last ten minutes. Click for Metrics";

// The text is fixed when the element is drawn; the tooltip's own element is built when it is asked
// for.
Div with_tooltip(Div d, std::string tip) {
  d.tooltip([tip = std::move(tip)](Window&, App& app) { return kit::tooltip_text(app, tip); });
  return d;
}

// An empty callback leaves the element without a click handler, so a caller may pass an action
// that was not set.
Div clickable(Div d, Click f) {
  if (f) d.on_click([f](const ClickEvent&, EventContext& ecx) { f(ecx); });
  return d;
}

Hsla level_color(MemLevel l, const theme::Palette& p) {
  switch (l) {
    case MemLevel::Warn:
      return p.warning_text;
    case MemLevel::Critical:
      return p.error_text;
    default:
      return p.faint_text;
  }
}

// A track with a fill of pct of its width.
Div usage_bar(std::string fill_id, float width, float height, double pct, Hsla fill,
              const theme::Palette& p) {
  double c = clamp_pct(pct);
  // The test catches a NaN that is still there after clamping and leaves the bar empty. 50 % of a
  // width of 32 gives a fill of 16 px.
  float w = std::isnan(c) ? 0.f : static_cast<float>(c) * width / 100;
  return std::move(div()
                       .relative_pos()
                       .flex_shrink_0()
                       .w(px(width))
                       .h(px(height))
                       .rounded(height / 2)
                       .bg(p.border)
                       .overflow_hidden()
                       .child(div()
                                  .id(std::move(fill_id))
                                  .absolute()
                                  .left(px(0))
                                  .top(px(0))
                                  .h(px(height))
                                  .w(px(w))
                                  .rounded(height / 2)
                                  .bg(fill)));
}

Div usage_chip(size_t index, const records::UsageAgent& a, const std::vector<double>& levels,
               int64_t now, const theme::Palette& p) {
  std::string id = fmt::format("status-usage-chip-{}", index);
  Div chip = div();
  chip.id(id).flex_row().items_center().gap(rems(0.375f));
  chip.child(div().text_color(p.muted_text).child(text(usage_agent_title(a.agent))));
  double max = agent_max_pct(a);
  // The bar takes its length and colour from agent_max_pct, the numbers after it take theirs from
  // their own window, so the two may differ in colour.
  chip.child(usage_bar(id + "-fill", 32, 5, max, usage_color(usage_level(max, levels), p), p));
  for (size_t i = 0; i < a.windows.size() && i < kShownWindows; ++i) {
    const auto& w = a.windows[i];
    if (i) chip.child(div().text_color(p.faint_text).child(text("\u00b7")));
    chip.child(div()
                   .text_color(usage_color(usage_level(clamp_pct(w.usedPercent), levels), p))
                   .child(text(pct_text(w.usedPercent))));
    chip.child(div().text_color(p.faint_text).child(text(settings::usage_window_label(w))));
  }
  return with_tooltip(std::move(chip), chip_tooltip(a, now));
}

Div guard_element(const records::Guard& g, const theme::Palette& p, Click open_settings) {
  GuardItem item = guard_item(g);
  Hsla color = item.state == GuardState::Stop   ? p.error_text
               : item.state == GuardState::Warn ? p.warning_text
                                                : p.faint_text;
  // The border is there in every state, with alpha 0 unless the guard stops, so it takes the same
  // room when the state changes.
  Div d = div();
  d.id("status-guard")
      .flex_row()
      .items_center()
      .h(px(20))
      .px_(px(6))
      .border(1)
      .rounded(4)
      .border_color(item.state == GuardState::Stop ? color : color.alpha(0))
      .text_color(color)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .child(text(item.label));
  if (item.state == GuardState::Stop) d.font_weight(600);
  return clickable(with_tooltip(std::move(d), guard_tooltip(g)), std::move(open_settings));
}

// Returns pointers into the report's own agents, good while that report lives and its list is
// unchanged; the callers use them within one drawing. No report gives an empty list, the same as a
// report with no agent to show.
std::vector<const records::UsageAgent*> usage_agents(const std::optional<records::UsageReport>& u) {
  std::vector<const records::UsageAgent*> out;
  if (u)
    for (const auto& a : u->agents)
      if (shows_usage(a)) out.push_back(&a);
  return out;
}

// A machine with no agents to show, no memory figures and no badge gives an empty element.
// render_popup tests for that and leaves it out, so it adds no gap to the column.
AnyElement popup_block(size_t m, const MachineCard& e, int64_t now, const theme::Palette& p) {
  auto agents = usage_agents(e.usage);
  auto badge = ptys_level_badge(fmt::format("pop-ptys-{}", m), e.ptys, p, e.open_ghosts);
  if (agents.empty() && !e.figures && !badge) return AnyElement();
  Div block = div();
  block.flex_col().gap(rems(0.25f));
  block.child(clickable(std::move(div()
                                      .id(fmt::format("pop-machine-{}", m))
                                      .flex_row()
                                      .items_center()
                                      .gap(rems(0.5f))
                                      .text_size(rems(0.875f))
                                      .text_color(p.text)
                                      .cursor(Cursor::Pointer)
                                      .hover(StyleRefinement{.text_color = p.accent})
                                      .child(sidebar::os_icon_element(e.os_icon, e.color))
                                      .child(text(e.name))),
                        e.open_metrics));
  if (e.figures) block.child(div().pl(rems(1.25f)).child(memory_text_parts(*e.figures, p)));
  if (badge) block.child(div().pl(rems(1)).text_size(px(11)).child(std::move(*badge)));
  if (!agents.empty()) {
    std::string section = fmt::format("pop-usage-{}", m);
    Div col = div();
    col.id(section).pl(rems(1.25f)).flex_col().gap(rems(0.125f));
    // The usage holds a value here, since an absent report gives no agents.
    const auto& levels = e.usage->levels;
    // ai counts the shown agents, not their place in the report: pop-usage-0-1-0 is the first
    // window of the second shown agent on the first machine.
    for (size_t ai = 0; ai < agents.size(); ++ai) {
      const auto& a = *agents[ai];
      Div row = div();
      row.flex_row().items_center().gap(rems(0.5f)).text_size(rems(0.75f));
      row.child(div()
                    .w(px(46))
                    .flex_shrink_0()
                    .text_color(p.faint_text)
                    .child(text(usage_agent_title(a.agent))));
      Div windows = div();
      windows.flex_col();
      for (size_t wi = 0; wi < a.windows.size() && wi < kShownWindows; ++wi) {
        const auto& w = a.windows[wi];
        // Clamped once here, so the colour, the bar and the number agree.
        double pct = clamp_pct(w.usedPercent);
        Hsla c = usage_color(usage_level(pct, levels), p);
        std::string wid = fmt::format("{}-{}-{}", section, ai, wi);
        windows.child(with_tooltip(
            std::move(
                div()
                    .id(wid)
                    .flex_row()
                    .items_center()
                    .gap(rems(0.25f))
                    .child(
                        div().text_color(p.faint_text).child(text(settings::usage_window_label(w))))
                    .child(usage_bar(wid + "-fill", 28, 4, pct, c, p))
                    .child(div().text_color(c).child(text(pct_text(pct))))),
            popup_window_tooltip(a, w, now)));
      }
      row.child(std::move(windows));
      col.child(std::move(row));
    }
    block.child(std::move(col));
  }
  return block;
}

// The card is placed against the bar, with its lower edge 30 px above the bar's, and scrolls once
// its content is higher than 480 px.
AnyElement render_popup(const StatusBarInput& in, const theme::Palette& p) {
  Div card = raised_card("status-pop", p);
  card.absolute()
      .bottom(px(30))
      .left(px(8))
      .w(px(380))
      .max_h(px(480))
      .overflow_y_scroll()
      .p(rems(0.75f))
      .flex_col()
      .gap(rems(0.5f))
      .text_size(rems(0.75f));
  if (in.close_popup)
    card.on_mouse_down_out(
        [f = in.close_popup, usage = in.usage_bounds](const MouseDownEvent& e, EventContext& ecx) {
          // A press on the usage strip is left to the strip's own toggle: if the press closed the
          // popup here, the click that follows would open it again. The bounds are read at the
          // time of the press, not when the card is built.
          if (usage && usage->bounds.contains(e.position)) return;
          f(ecx);
        });
  card.child(div().text_color(p.faint_text).child(text("USAGE AND MEMORY")));
  Div blocks = div();
  blocks.flex_col().gap(rems(0.75f));
  // m is the place in in.popup, not among the blocks drawn, so a machine keeps its ids when one
  // before it has nothing to show.
  for (size_t m = 0; m < in.popup.size(); ++m)
    if (auto b = popup_block(m, in.popup[m], in.now_ms, p)) blocks.child(std::move(b));
  card.child(std::move(blocks));
  return card;
}

}  // namespace

// Gives the surface, border and two shadows; place, size and padding are left to the caller.
Div raised_card(std::string id, const theme::Palette& p) {
  Div d = div();
  d.id(std::move(id))
      .rounded(8)
      .bg(p.panel)
      .border(1)
      .border_color(p.border)
      .shadow(BoxShadow{rgba(0x0000001a), {0, 10}, 15, -3})
      .shadow(BoxShadow{rgba(0x0000001a), {0, 4}, 6, -4});
  return d;
}

Hsla usage_color(int level, const theme::Palette& p) {
  return level == 2 ? p.error : level == 1 ? p.warning_text : p.muted_text;
}

// Without a record, or at a level other than warn and critical, there is no badge and the callers
// leave its place out. Past that test two levels remain, so whatever is not critical is the
// warning.
std::optional<Div> ptys_level_badge(std::string id, const std::optional<records::Ptys>& ptys,
                                    const theme::Palette& p, Click on_click) {
  if (!ptys || (ptys->level != "warn" && ptys->level != "critical")) return std::nullopt;
  bool critical = ptys->level == "critical";
  Hsla color = critical ? p.error_text : p.warning_text;
  // A count marked approx shows it in the label alone: 50 of 64 reads "PTY ~50/64" there and "50
  // of 64 terminals in use" in the tooltip.
  std::string used = ptys->approx ? fmt::format("~{}", ptys->used) : std::to_string(ptys->used);
  std::string tip = fmt::format("{} of {} terminals in use", ptys->used, ptys->max);
  // An absent ghost count and a count of 0 both leave this clause out.
  if (ptys->ghosts && *ptys->ghosts > 0) tip += fmt::format(", {} by ghost shells", *ptys->ghosts);
  tip += fmt::format(" ({}). Click to review.", critical ? "critical" : "warning");
  Div d = div();
  d.id(std::move(id))
      .flex_row()
      .items_center()
      .gap(px(4))
      .text_color(color)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .child(text("\u26a0"))
      .child(text(fmt::format("PTY {}/{}", used, ptys->max)));
  return clickable(with_tooltip(std::move(d), std::move(tip)), std::move(on_click));
}

Div memory_text_parts(const MemoryFigures& f, const theme::Palette& p) {
  Hsla color = level_color(f.level, p);
  // The canvas paints after this call has returned, so it gets its own copy of the points and
  // colours and no reference to f or p.
  std::vector<SparkSample> samples;
  samples.reserve(f.points.size());
  for (const auto& pt : f.points) samples.push_back({pt.x, pt.has_value, pt.swap_pct});
  Hsla guide = p.border;
  return std::move(div()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5f))
                       .text_size(rems(0.75f))
                       .text_color(color)
                       .child(div().whitespace_nowrap().child(text(memory_text(f))))
                       .child(canvas([samples = std::move(samples), guide, color](
                                         const Bounds& b, PaintContext& cx) {
                                paint_sparkline(b, cx, samples, guide, color);
                              })
                                  .id("status-sparkline")
                                  .size(px(72), px(16))));
}

// Parts without data are left out, except the usage strip, which stays with a short text so that
// the popup can still be opened from it.
AnyElement render_status_bar(const StatusBarInput& in, const theme::Palette& p) {
  const MachineCard& src = in.source;
  // The relative position makes the bar the frame for the popup, which is added as its child and
  // placed absolutely.
  Div bar = div();
  bar.id("status-bar")
      .relative_pos()
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .h(px(kStatusBarHeight))
      .px_(rems(0.5f))
      .gap(rems(1))
      .border_t(1)
      .border_color(p.border)
      .bg(p.sidebar)
      .text_size(px(11));

  Div usage = div();
  usage.id("status-usage")
      .flex_row()
      .items_center()
      .h_full()
      .gap(rems(0.75f))
      .px_(rems(0.375f))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .hover(StyleRefinement{.background = p.hover});
  // Must be the same object that the popup reads, or a press on the strip would count as outside.
  if (in.usage_bounds) usage.track_bounds(in.usage_bounds);
  usage.child(div()
                  .id("status-machine")
                  .flex_row()
                  .items_center()
                  .gap(rems(0.25f))
                  .text_color(p.faint_text)
                  .child(sidebar::os_icon_element(src.os_icon, src.color))
                  .child(text(src.name)));
  auto agents = usage_agents(src.usage);
  // The levels are read in the loop body alone, where having an agent shows that src.usage holds a
  // value.
  for (size_t i = 0; i < agents.size(); ++i)
    usage.child(usage_chip(i, *agents[i], src.usage->levels, in.now_ms, p));
  if (agents.empty()) usage.child(div().text_color(p.faint_text).child(text("No agent usage yet")));
  bar.child(clickable(std::move(usage), in.toggle_popup));
  // This spacer takes the free width and pushes what follows to the right edge.
  bar.child(div().flex_1());
  if (auto badge = ptys_level_badge("status-ptys", src.ptys, p, src.open_ghosts))
    bar.child(std::move(*badge));
  // The guard appears just when the source machine is the local one and a guard is present and
  // turned on.
  if (in.source_local && in.guard && in.guard->on)
    bar.child(guard_element(*in.guard, p, in.open_settings));
  if (src.figures)
    bar.child(clickable(with_tooltip(std::move(div()
                                                   .id("status-metrics")
                                                   .flex_row()
                                                   .items_center()
                                                   .h_full()
                                                   .px_(rems(0.375f))
                                                   .rounded(4)
                                                   .cursor(Cursor::Pointer)
                                                   .hover(StyleRefinement{.background = p.hover})
                                                   .child(memory_text_parts(*src.figures, p))),
                                     kMemoryTooltip),
                        src.open_metrics));
  if (in.popup_open) bar.child(render_popup(in, p));
  return bar;
}

}  // namespace desktop::status
