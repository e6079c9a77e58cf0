/*
 * Draws the Settings page from the current settings at each render and turns clicks back into
 * settings updates. render gathers what the rows read into one Page, then the add_ functions
 * append their rows to a single column in page order, leaving out rows the search does not match.
 * A click does not redraw its control itself: it changes the settings, or asks the system or a
 * helper to act, and a later render shows what came of it. The view keeps only what the settings
 * do not hold, such as the query, the login item's state and the last import's failures.
 */
#include "desktop/settings/settings_view.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/fs.h"
#include "base/runes.h"
#include "desktop/core/account/services.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/log.h"
#include "desktop/records/unicode_case.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/ci_board_seen.h"
#include "desktop/settings/font_choices.h"
#include "desktop/settings/scheme_import.h"
#include "desktop/settings/skills.h"
#include "desktop/settings/usage_guard.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/theme/tooltips.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"

namespace desktop::settings {

namespace {

using core::Appearance;
using core::ChartCorner;
using core::CursorShape;
using ui::AnyElement;
using ui::Div;
using ui::div;
using ui::Hsla;
using ui::px;
using ui::rems;
using ui::text;

// Both the column's greatest width in render and the cap in narrow_layout, which have to agree for
// the narrow test to fit what is drawn.
constexpr float kPageWidth = 760;
constexpr std::string_view kViewLogTarget = "quorvel_terminal::settings_view";

std::string host_of(const std::string& url) {
  std::string_view u = url;
  if (auto scheme = u.find("://"); scheme != std::string_view::npos) u.remove_prefix(scheme + 3);
  return std::string(u.substr(0, u.find('/')));
}

// A number as text with a set count of decimals: 1.3 with 2 gives "1.30", and 14 with 0 gives
// "14". snprintf is told the buffer's size, so a longer result would be cut rather than overrun
// it.
std::string fixed(float v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
  return buf;
}

// Packs the three bytes as 0xRRGGBB: 0x20, 0x40, 0x60 become 0x204060. Each is widened to 32 bits
// before its shift.
Hsla hsla_of(terminal::Rgb c) {
  return ui::rgb((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.b));
}

// What one render reads: the settings, the colours, the search, the layout.
struct Page {
  // The references hold for one render only. Click handlers run later, so they capture the values
  // they need and never the Page.
  ui::App& app;
  ui::Window& window;
  // A copy taken when the render starts, so all rows show the same state.
  Settings s;
  const ui::kit::Theme& kit;
  Hsla muted, heading;
  // Already trimmed and lower-cased by the search box's subscription; matches_search relies on
  // that.
  std::string query;
  bool narrow;
};

// Rows are filtered one by one, so during a search a heading could stand over nothing; all of them
// are left out then. The id comes from the title: "Terminal font" gives "heading-terminal-font".
// Titles are to be ASCII, as tolower is given plain chars.
AnyElement heading(const Page& p, std::string title) {
  if (!p.query.empty()) return AnyElement();
  std::string id = "heading-";
  for (char c : title) id += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
  return div()
      .id(std::move(id))
      .pt(rems(1.5f))
      .pb(rems(0.25f))
      .text_size(rems(0.75f))
      .text_color(p.heading)
      .child(text(std::move(title)));
}

// Returns a Div rather than a finished element, because the callers go on to size it: setting_row
// lets it grow beside the control, theme_row makes it full width.
Div label_column(const Page& p, const std::string& label, const std::optional<std::string>& note) {
  Div col = div();
  col.flex_col().gap(rems(0.125f));
  col.child(div().text_size(rems(0.875f)).text_color(p.kit.foreground).child(text(label)));
  if (note) col.child(div().text_size(rems(0.75f)).text_color(p.muted).child(text(*note)));
  return col;
}

// A row the search does not match comes back as an empty element, so callers can add the result
// without a test of their own. The control is an argument and therefore already built by then;
// building one must be harmless when the row is not shown.
AnyElement setting_row(const Page& p, const std::string& label,
                       const std::optional<std::string>& note, AnyElement control) {
  if (!matches_search(p.query, label, note ? std::optional<std::string_view>(*note) : std::nullopt))
    return AnyElement();
  Div row = div();
  row.py(rems(0.75f)).border_b(1).border_color(p.kit.border);
  Div labels = label_column(p, label, note);
  if (p.narrow) {
    row.flex_col().items(ui::Align::Start).gap(rems(0.5f));
  } else {
    row.flex_row().items_center().justify_between().gap(rems(1.5f));
    // With a minimum width of 0 the labels can shrink below their text's own width, so a long note
    // wraps instead of pushing the control out of the row.
    labels.flex_grow(1).flex_shrink(1).min_w(px(0));
  }
  row.child(std::move(labels));
  // Wide, the control keeps its own width; narrow, it may wrap in the page's.
  if (p.narrow)
    row.child(std::move(control));
  else
    row.child(div().flex_shrink_0().child(std::move(control)));
  return row;
}

// "−" and "+" for a number in its range (the change clamps to it; each
// end greys its button).
AnyElement stepper(const Page& p, const std::string& id, std::string value,
                   core::SettingsChange down, core::SettingsChange up, float now,
                   core::SettingRange range) {
  // Wraps a change to the settings as a click handler. The handler owns the change, as the click
  // comes after this function has returned. It is applied to the settings as they are at the
  // click, not to the number drawn here, so two quick clicks make two steps.
  auto run = [](core::SettingsChange change) {
    return [change = std::move(change)](ui::EventContext& cx) { update_settings(cx.app, change); };
  };
  // The buttons' ids are the given id with "-0" and "-1", for instance "size-0" and "size-1". The
  // comparisons take in values beyond the ends too, so a number already outside its range greys
  // the button that would lead further out.
  return div()
      .flex_row()
      .items_center()
      .gap(rems(0.5f))
      .child(ui::kit::small_button(p.app, id + "-0", "\u2212", ui::kit::ButtonStyle::Default,
                                   now <= range.low, run(std::move(down))))
      .child(div()
                 .w(px(56))
                 .text_size(rems(0.875f))
                 .text_color(p.kit.foreground)
                 .whitespace_nowrap()
                 .child(text(std::move(value))))
      .child(ui::kit::small_button(p.app, id + "-1", "+", ui::kit::ButtonStyle::Default,
                                   now >= range.high, run(std::move(up))));
}

// One button per option, with the current value's filled. Callers name T themselves, because it
// cannot be deduced from a braced list and a lambda. set is a plain function pointer, so those
// lambdas must capture nothing; it receives the value as an argument instead.
template <class T>
AnyElement choices(const Page& p, const std::string& id,
                   const std::vector<std::pair<std::string, T>>& options, const T& current,
                   void (*set)(Settings&, const T&)) {
  Div row = div();
  row.flex_row().flex_wrap().gap(rems(0.25f));
  for (size_t i = 0; i < options.size(); ++i) {
    const auto& [label, value] = options[i];
    // A current value that equals none of the options leaves every button outlined, and the
    // setting stays as it is until one is clicked.
    bool chosen = value == current;
    row.child(ui::kit::small_button(
        p.app, id + "-" + std::to_string(i), label,
        chosen ? ui::kit::ButtonStyle::Primary : ui::kit::ButtonStyle::Outlined, false,
        [set, value](ui::EventContext& cx) {
          // Both are held by copy, since the options are a temporary of the caller and are gone
          // when the click comes.
          update_settings(cx.app, [set, value](Settings& s) { set(s, value); });
        }));
  }
  return row;
}

// The control hands over the state it was switched to, and set stores that state rather than
// flipping whatever the settings hold at that moment.
AnyElement switch_row(const Page& p, const std::string& label,
                      const std::optional<std::string>& note, const std::string& id, bool on,
                      void (*set)(Settings&, bool)) {
  return setting_row(
      p, label, note,
      ui::kit::switch_control(p.app, id, on, false, [set](bool value, ui::EventContext& cx) {
        update_settings(cx.app, [set, value](Settings& s) { set(s, value); });
      }));
}

AnyElement colored_text_line(std::string line, terminal::Rgb colour) {
  return div().whitespace_nowrap().text_color(hsla_of(colour)).child(text(std::move(line)));
}

// Sample lines in the chosen theme, font, size and line height, taken from the settings anew at
// each render, so a change in any of them shows here. The line height is rounded to whole pixels:
// size 14 at 1.25 is 17.5 and becomes 18. Corner radii are given in pixels, hence the product with
// rem: 0.5 at 16 px is 8.
AnyElement preview(const Page& p) {
  terminal::TerminalScheme scheme = terminal::terminal_scheme_by_name(p.s.theme);
  float rem = p.window.rem_size();
  return div()
      .id("preview")
      .flex_col()
      .p(rems(1))
      .rounded(0.5f * rem)
      .border(1)
      .border_color(p.kit.border)
      .bg(hsla_of(scheme.background))
      // Exactly the terminal's font, with the families it falls back to.
      .font(theme::terminal_font(p.s.font_family, false, false))
      .text_size(px(p.s.font_size))
      .line_height(px(std::round(p.s.font_size * p.s.line_height)))
      .child(colored_text_line("~/quorvel-labs (main) $ qv ls", scheme.foreground))
      .child(colored_text_line("  work    3 windows  2 devices  \u2733 2 agents", scheme.ansi[2]))
      .child(colored_text_line("  \ud55c\uae00\uacfc English, 0O 1lI {}[] \u2192 \u2713",
                               scheme.ansi[4]))
      .when(!ui::TextSystem::get().has_hangul_font(),
            [&](Div& d) {
              // Said under the sample, rather than boxes left unexplained.
              d.child(div()
                          .id("preview-hangul-note")
                          .pl(rems(1))
                          .font_family(p.kit.font_family)
                          .text_size(rems(0.75f))
                          .text_color(p.kit.muted_foreground)
                          .child(text("\u2191 No Hangul font on this computer: Hangul shows as "
                                      "boxes until one is installed")));
            })
      .child(colored_text_line("  error: something went wrong", scheme.ansi[1]));
}

// The position i serves only for the element ids; what a click stores or removes is the theme's
// own id.
AnyElement theme_tile(const Page& p, size_t i, const terminal::TerminalScheme& scheme) {
  float rem = p.window.rem_size();
  // An owned copy, because the click handlers use the id after the caller's list of schemes is
  // gone.
  std::string id(scheme.id);
  bool selected = p.s.theme == id;
  Div dots = div();
  dots.flex_row().items_center().gap(rems(0.25f));
  // Slots 1, 2 and 4 are red, green and blue in the usual ANSI order, enough to tell themes apart
  // at this size.
  for (int k : {1, 2, 4})
    dots.child(div().w(px(8)).h(px(8)).rounded(4).bg(hsla_of(scheme.ansi[k])));
  Div swatch = div();
  swatch.w(px(64))
      .h(px(40))
      .flex_row()
      .items_center()
      .justify_center()
      .rounded(0.375f * rem)
      .border(2)
      .border_color(selected ? p.kit.accent : p.kit.border)
      .bg(hsla_of(scheme.background))
      .child(std::move(dots));
  Div tile = div();
  tile.id("theme-" + std::to_string(i))
      .group("theme-tile")
      .relative_pos()
      .flex_col()
      .items_center()
      .gap(rems(0.25f))
      .w(px(80))
      .cursor(ui::Cursor::Pointer)
      .on_click([id](const ui::ClickEvent&, ui::EventContext& cx) {
        update_settings(cx.app, [id](Settings& s) { s.theme = id; });
      });
  // Only a custom theme gets the remove button, which shows while the pointer is over its tile;
  // the built-in ones cannot be removed here.
  if (core::valid_custom_theme_id(id)) {
    tile.child(div()
                   .id("theme-x-" + std::to_string(i))
                   .absolute()
                   .top(px(-6))
                   .right(px(-6))
                   .w(px(16))
                   .h(px(16))
                   .rounded(8)
                   .bg(p.kit.background)
                   .border(1)
                   .border_color(p.kit.border)
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .text_size(rems(0.75f))
                   .text_color(p.muted)
                   .hover(ui::StyleRefinement{.text_color = p.kit.foreground})
                   .visible_on_group_hover("theme-tile")
                   .on_click([id](const ui::ClickEvent&, ui::EventContext& cx) {
                     // The button lies inside the tile, whose own click selects the theme. Without
                     // this the same click would go on to the tile and put the theme just removed
                     // back in use.
                     cx.stop_propagation();
                     update_settings(cx.app,
                                     [id](Settings& s) { core::remove_custom_theme(s, id); });
                   })
                   .child(text("\u00d7")));
  }
  tile.child(std::move(swatch))
      .child(div()
                 .w_full()
                 .truncate()
                 .flex_row()
                 .justify_center()
                 .text_size(rems(0.75f))
                 .text_color(p.muted)
                 .child(text(std::string(scheme.name))));
  return tile;
}

// Lays out its own row, labels above and tiles below at any width, so it makes the search test
// that setting_row makes for the other rows. The label and note are named once, to be both
// searched and drawn.
AnyElement theme_row(const Page& p, SettingsView::Cx& cx) {
  const std::string label = "Terminal theme";
  const std::string note =
      "The phone apps' four, and themes you bring in: quorvel theme JSON (" +
      core::download_site() +
      "/docs/themes), iTerm2 color schemes (.itermcolors, as on iterm2colorschemes.com), or "
      "Windows Terminal JSON. They go with the account, to the web terminal and the phone apps "
      "too.";
  if (!matches_search(p.query, label, note)) return AnyElement();
  float rem = p.window.rem_size();
  // The handlers kept in the elements hold the view weakly, so they do not keep it alive.
  auto weak = cx.weak_entity();
  Div tiles = div();
  tiles.id("themes")
      .w_full()
      .flex_row()
      .flex_wrap()
      .items(ui::Align::Start)
      .gap(rems(0.5f))
      .files_over(ui::StyleRefinement{.background = p.kit.list_hover})
      .on_drop_paths([weak](const std::vector<std::string>& paths, ui::EventContext& ecx) {
        // Dropped files and files from the chooser end in the same import_color_scheme, so both
        // give the same failure lines.
        weak.update(ecx.app,
                    [&](SettingsView& v, SettingsView::Cx& c) { v.import_color_scheme(paths, c); });
      });
  auto schemes = terminal::all_terminal_schemes();
  for (size_t i = 0; i < schemes.size(); ++i) tiles.child(theme_tile(p, i, schemes[i]));
  Div plus = div();
  plus.w(px(64))
      .h(px(40))
      .rounded(0.375f * rem)
      .border(1)
      .border_dashed()
      .border_color(p.kit.border)
      .flex_row()
      .items_center()
      .justify_center()
      .text_color(p.muted)
      .hover(ui::StyleRefinement{.background = p.kit.list_hover})
      .child(text("+"));
  // The import tile comes last and inside the "themes" box, so files dropped on it are within the
  // drop area as well. A click leads to the file chooser.
  tiles.child(
      div()
          .id("theme-import")
          .tooltip(theme::tip("A theme file: quorvel theme JSON, an iTerm2 .itermcolors, or "
                              "Windows Terminal JSON. Drop files here too."))
          .flex_col()
          .items_center()
          .gap(rems(0.25f))
          .w(px(80))
          .cursor(ui::Cursor::Pointer)
          .on_click([weak](const ui::ClickEvent&, ui::EventContext& ecx) {
            weak.update(ecx.app,
                        [](SettingsView& v, SettingsView::Cx& c) { v.on_import_clicked(c); });
          })
          .child(std::move(plus))
          .child(div().text_size(rems(0.75f)).text_color(p.muted).child(text("Import\u2026"))));
  Div row = div();
  row.flex_col()
      .items(ui::Align::Start)
      .gap(rems(0.5f))
      .py(rems(0.75f))
      .border_b(1)
      .border_color(p.kit.border)
      .child(label_column(p, label, note).w_full())
      .child(std::move(tiles));
  return row;
}

// The page's title over the search box.
AnyElement page_title(const Page& p, const ui::Entity<ui::TextInput>& search_input) {
  // Takes no part in the search, so the box stays in place whatever is typed into it. The input is
  // a view of its own, drawn through the window.
  return div()
      .flex_col()
      .child(div().text_size(rems(1.25f)).text_color(p.kit.foreground).child(text("Settings")))
      .child(div().pt(rems(0.75f)).child(AnyElement(p.window.render_view(search_input))));
}

// The terminal font: the picker, its size and line height, the preview.
void add_terminal_font_rows(Div& column, const Page& p, const ui::Entity<ui::Select>& font_select) {
  ui::App& app = p.app;
  const Settings& s = p.s;
  column.child(heading(p, "Terminal font"));
  // 280 px wide, the full width when narrow; the picker draws next.
  if (float want = p.narrow ? 0.f : 280.f; font_select.read(app).width != want)
    font_select.update(app, [want](ui::Select& s, ui::Context<ui::Select>&) { s.width = want; });
  // The family in force, chosen here or elsewhere (the file, the account).
  const auto& items = font_select.read(app).items();
  // A family that is not in the list gives no selection rather than a wrong one. The picker is
  // told only when its selection differs, so a page that has not changed updates nothing here,
  // though this runs at each render.
  auto at = std::find(items.begin(), items.end(), s.font_family);
  std::optional<size_t> chosen;
  if (at != items.end()) chosen = static_cast<size_t>(at - items.begin());
  if (chosen != font_select.read(app).selected())
    font_select.update(
        app, [chosen](ui::Select& x, ui::Context<ui::Select>& c) { x.set_selected(chosen, c); });
  // The picker's width and selection have to be settled before this, as render_view draws it here.
  // It is drawn even when the search then hides the row.
  column.child(setting_row(
      p, "Font",
      "MesloLGS NF, or where this computer lacks it the bundled DejaVu Sans Mono with the Nerd "
      "Fonts symbols, has the glyphs agent prompts use. Hangul falls back to the system's fonts.",
      AnyElement(p.window.render_view(font_select))));
  // The number shown is rounded, while the step works on the stored one: 13.6 reads "14 px" and
  // one step down makes it 12.6.
  column.child(setting_row(
      p, "Size", std::nullopt,
      stepper(
          p, "size", fixed(s.font_size, 0) + " px", [](Settings& x) { x.font_size -= 1; },
          [](Settings& x) { x.font_size += 1; }, s.font_size, core::kFontSizeRange)));
  // Each step is rounded to hundredths, so 1.25 goes to 1.30 and back to 1.25. Without that, float
  // error would add up over the clicks, and the value could stop just short of an end of the range
  // with its button still live.
  column.child(setting_row(
      p, "Line height", std::nullopt,
      stepper(
          p, "line", fixed(s.line_height, 2),
          [](Settings& x) { x.line_height = std::round((x.line_height - 0.05f) * 100) / 100; },
          [](Settings& x) { x.line_height = std::round((x.line_height + 0.05f) * 100) / 100; },
          s.line_height, core::kLineHeightRange)));
  // The preview has no label or note to match, so a search leaves it out.
  if (p.query.empty()) column.child(div().pt(rems(0.75f)).child(preview(p)));
}

// The look: the terminal themes (and the last import's failures), the
// app's appearance, the sidebar's text size, the cursor.
void add_look_rows(Div& column, const Page& p, const std::optional<std::string>& import_error,
                   SettingsView::Cx& cx) {
  const Settings& s = p.s;
  column.child(heading(p, "Look"));
  // The failure lines below this row take no search test, so they stay in view even when the query
  // hides the tiles.
  column.child(theme_row(p, cx));
  if (import_error)
    column.child(div()
                     .id("import-error")
                     .pt(rems(0.25f))
                     .text_size(rems(0.75f))
                     .text_color(p.kit.danger)
                     .child(text(*import_error)));
  column.child(setting_row(
      p, "Appearance",
      "The app around the terminal. A theme with the app's own colors (UI \u2026 Color) sets it "
      "instead.",
      choices<Appearance>(p, "appearance",
                          {{"System", Appearance::System},
                           {"Dark", Appearance::Dark},
                           {"Light", Appearance::Light}},
                          s.appearance,
                          [](Settings& x, const Appearance& v) { x.appearance = v; })));
  // Uses the sidebar's own field and range; the terminal's font size above is not touched by it.
  column.child(setting_row(
      p, "Sidebar text size",
      "Machine, session and window names on the left; the rest of the sidebar grows with them.",
      stepper(
          p, "sidebar-size", fixed(s.sidebar_font_size, 0) + " px",
          [](Settings& x) { x.sidebar_font_size -= 1; },
          [](Settings& x) { x.sidebar_font_size += 1; }, s.sidebar_font_size,
          core::kSidebarFontSizeRange)));
  // The button labelled "Bar" stores CursorShape::Beam.
  column.child(setting_row(
      p, "Cursor", "Until a program asks for another.",
      choices<CursorShape>(p, "cursor",
                           {{"Block", CursorShape::Block},
                            {"Bar", CursorShape::Beam},
                            {"Underline", CursorShape::Underline}},
                           s.cursor, [](Settings& x, const CursorShape& v) { x.cursor = v; })));
  column.child(switch_row(
      p, "Blinking cursor",
      "In the terminal you are typing in. It holds still while you type and while output comes in.",
      "cursor-blink", s.cursor_blink, [](Settings& x, bool v) { x.cursor_blink = v; }));
}

// The behavior rows, up to UI mode.
void add_behavior_rows(Div& column, const Page& p) {
  ui::App& app = p.app;
  const Settings& s = p.s;
  column.child(heading(p, "Behavior"));
  // The labels are only text; the number beside each is what is compared and stored. A scrollback
  // of 3000, set elsewhere, matches none of the four, so no button is filled.
  column.child(setting_row(
      p, "Scrollback",
      "Lines this app keeps per terminal. tmux keeps its own; in UI mode scroll it with the "
      "scroll buttons.",
      choices<uint64_t>(p, "scrollback",
                        {{"1,000", 1000}, {"2,000", 2000}, {"5,000", 5000}, {"10,000", 10000}},
                        s.scrollback, [](Settings& x, const uint64_t& v) { x.scrollback = v; })));
  column.child(switch_row(
      p, "Copy on select", "Dragging over text copies it, as the web terminal does.",
      "copy-on-select", s.copy_on_select, [](Settings& x, bool v) { x.copy_on_select = v; }));
  column.child(switch_row(
      p, "Dim inactive views", "With several views in a tab, fade the ones without the focus.",
      "dim-inactive", s.dim_inactive, [](Settings& x, bool v) { x.dim_inactive = v; }));
  column.child(switch_row(
      p, "Agents in the corner",
      "The \"Agents \u00b7 N\" chart that floats in a view's corner while a window there hands "
      "work to other agents. Off hides it; the Agents tab still has the same graph with room to "
      "read it.",
      "agent-chart", s.agent_chart, [](Settings& x, bool v) { x.agent_chart = v; }));
  // Shown whether or not the chart is switched on above, so the corner can be picked beforehand.
  column.child(setting_row(
      p, "Corner for Agents",
      "Which corner of a view Agents floats in. Its own \u271b moves it around the corners too, "
      "which is quicker when a split puts it over something.",
      choices<ChartCorner>(p, "agent-chart-corner",
                           {{"Top right", ChartCorner::TopRight},
                            {"Bottom right", ChartCorner::BottomRight},
                            {"Bottom left", ChartCorner::BottomLeft},
                            {"Top left", ChartCorner::TopLeft}},
                           s.agent_chart_corner,
                           [](Settings& x, const ChartCorner& v) { x.agent_chart_corner = v; })));
  // Offered once a share has shown a CI board in this run.
  if (ci_board_seen(app))
    column.child(switch_row(p, "GitHub CI", "Shows the CI board under the terminal", "ci-board",
                            s.ci_board, [](Settings& x, bool v) { x.ci_board = v; }));
  column.child(switch_row(p, "Keep awake while an agent works",
                          "This computer does not go to sleep while a coding agent on it is "
                          "working (the display may still turn off).",
                          "keep-awake", s.keep_awake,
                          [](Settings& x, bool v) { x.keep_awake = v; }));
  // The key named is the one this keymap binds.
  std::string ui_mode_note = "Windows as tabs and panes as buttons; off starts in tmux's own look.";
  // With no reachable key for the action the sentence is left out, and the note stands without it.
  if (auto k = app.keymap().reachable_keystroke(theme::workspace::ToggleMode{}, {}))
    ui_mode_note += " " + k->label() + " switches either way.";
  // The finished note is what the search reads, so typing part of the key's label finds this row
  // too.
  column.child(switch_row(p, "UI mode", ui_mode_note, "ui-mode", s.ui_mode,
                          [](Settings& x, bool v) { x.ui_mode = v; }));
}

// qv's usage guard, while qv has reported it: the switch asks qv, which
// keeps the setting; the page only mirrors it.
void add_usage_guard_rows(Div& column, const Page& p) {
  ui::App& app = p.app;
  // Without a reported guard nothing is added, neither a greyed switch nor an empty row.
  if (const LocalGuard& lg = local_guard(app); lg.guard) {
    const std::string label = "Usage guard";
    const std::string note =
        "While on, qv stops a looping agent's turn when its weekly limit runs faster than the "
        "week.";
    // Tested here as well as in setting_row, because the error and the agents' lines belong to the
    // row and must go with it. Both tests use the same label and note, so they agree.
    if (matches_search(p.query, label, note)) {
      column.child(setting_row(p, label, note,
                               ui::kit::switch_control(app, "usage-guard", lg.guard->on, lg.busy,
                                                       [](bool on, ui::EventContext& ecx) {
                                                         // No setting of this app changes here. The switch
                                                         // goes on showing lg.guard->on until that state
                                                         // itself changes, and is greyed while lg.busy is
                                                         // set.
                                                         push_usage_guard(ecx.app, on);
                                                       })));
      if (lg.error)
        column.child(div()
                         .id("usage-guard-error")
                         .pt(rems(0.25f))
                         .text_size(rems(0.75f))
                         .text_color(p.kit.danger)
                         .child(text(*lg.error)));
      Div lines = div();
      lines.id("usage-guard-agents")
          .flex_col()
          .pb(rems(0.5f))
          .text_size(rems(0.75f))
          .text_color(p.muted);
      // One line per agent, in the order the guard lists them.
      for (const auto& a : lg.guard->agents) lines.child(text(usage_guard_line(a)));
      column.child(std::move(lines));
    }
  }
}

}  // namespace

// Stands outside the unnamed namespace, so it can be called from other files. The host is a
// parameter, which lets the wording be checked without the configured download site.
std::string updates_note(std::string_view host) {
  // What self_update.cpp checks here: the archive against SHA256SUMS, and
  // that list against the release key built into the program.
  return "Look for a new version on " + std::string(host) +
         " half a minute after start and every hour. A new version is checked (checksum, and "
         "the signature of the release key built into this program) before it replaces this "
         "one.";
}

namespace {

// Updates: the check and its switch, release candidates.
void add_update_rows(Div& column, const Page& p) {
  ui::App& app = p.app;
  const Settings& s = p.s;
  // Taken from the configured download site, so that both notes below name the host in force.
  std::string host = host_of(core::download_site());
  column.child(setting_row(
      p, "Updates", updates_note(host),
      div()
          .flex_row()
          .items_center()
          .gap(rems(0.75f))
          .child(ui::kit::small_button(
              app, "check-updates", "Check now", ui::kit::ButtonStyle::Outlined, false,
              [](ui::EventContext& ecx) {
                // Only dispatches the action to the window; the check itself is done by whatever
                // handles it. The button does not depend on the switch beside it, so a check by
                // hand stays possible with automatic updates off.
                ecx.window.dispatch_action(theme::workspace::CheckForUpdates{});
              }))
          .child(ui::kit::switch_control(
              app, "auto-update", s.auto_update, false, [](bool v, ui::EventContext& ecx) {
                update_settings(ecx.app, [v](Settings& x) { x.auto_update = v; });
              }))));
  // The switch only stores the choice; nothing is looked up or installed by the click itself.
  column.child(switch_row(
      p, "Release candidates",
      "Take release candidates (v0.2.0-rc.1 and the like) as updates, from " + host +
          "'s rc channel. A copy that is one already does. Off again, the next final release is "
          "offered when it is newer than this copy; nothing goes back.",
      "rc-updates", s.rc_updates, [](Settings& x, bool v) { x.rc_updates = v; }));
}

// Start at login: the system's state, its notes under the row.
void add_start_at_login_rows(Div& column, const Page& p, const core::LoginItemState& login_state,
                             const std::optional<std::string>& login_message,
                             SettingsView::Cx& cx) {
  ui::App& app = p.app;
  const std::string label = "Start at login";
  const std::string note =
      "Open Quorvel when you log in to this computer. This is the app only: `qv service "
      "install` is qv's own, for keeping qv sharing without the app, and the two do not get in "
      "each other's way.";
  // One test for the row, the message and the status together, so neither text is left standing
  // without its row.
  if (!matches_search(p.query, label, note)) return;
  auto weak = cx.weak_entity();
  // Where the system offers no login item the switch is drawn but greyed, and the status text
  // below can say why.
  bool unavailable = login_state.kind == core::LoginItemState::Kind::Unavailable;
  column.child(setting_row(
      p, label, note,
      div()
          .flex_row()
          .items_center()
          .gap(rems(0.75f))
          .child(ui::kit::switch_control(app, "start-at-login", login_state.counts_on(),
                                         unavailable, [weak](bool on, ui::EventContext& ecx) {
                                           // Unlike the other switches, this one does not write
                                           // the setting directly. The view asks the system first
                                           // and then stores what the system reports, so a refused
                                           // change never shows as on.
                                           weak.update(ecx.app,
                                                       [on](SettingsView& v, SettingsView::Cx& c) {
                                                         v.set_start_at_login(on, c);
                                                       });
                                         }))));
  // The message is about the last attempt made here and is kept by the view; the status below is
  // worked out from the system's present state at each render. Both can show at once.
  if (login_message)
    column.child(div()
                     .id("login-message")
                     .pt(rems(0.25f))
                     .text_size(rems(0.75f))
                     .text_color(p.kit.danger)
                     .child(text(*login_message)));
  if (auto status = core::login_item_status_text(login_state))
    column.child(div()
                     .id("login-status")
                     .pt(rems(0.25f))
                     .pb(rems(0.5f))
                     .text_size(rems(0.75f))
                     .text_color(p.muted)
                     .child(text(*status)));
}

// The buttons the skills' state offers.
Div skills_buttons(const Page& p, const SkillsRow& row) {
  // skills_row has already decided which case holds; this only maps it to buttons. The buttons
  // call functions on the application's skills state, so the work is not tied to this page.
  ui::App& app = p.app;
  Div buttons = div();
  buttons.flex_row().items_center().gap(rems(0.5f));
  using ui::kit::ButtonStyle;
  // Makes the click handler for an action. The action is held by value, since the click comes
  // after this function has returned.
  auto act = [](SkillsAction a) {
    return [a](ui::EventContext& e) { start_skills_action(e.app, a, false); };
  };
  switch (row.buttons) {
    case SkillsRow::Buttons::Busy:
      // Greyed and without a handler, so no second action can be started from here while one runs.
      // The label comes from the row.
      buttons.child(ui::kit::small_button(app, "skills-busy", row.busy_label, ButtonStyle::Outlined,
                                          true, {}));
      break;
    case SkillsRow::Buttons::InstallOff:
      // The same button as in the Install case, with the same id, but greyed.
      buttons.child(
          ui::kit::small_button(app, "skills-install", "Install", ButtonStyle::Outlined, true, {}));
      break;
    case SkillsRow::Buttons::CheckAgain:
      // Passes true, where the checks made on opening the page and on returning to the window pass
      // false.
      buttons.child(ui::kit::small_button(app, "skills-check", "Check again", ButtonStyle::Outlined,
                                          false,
                                          [](ui::EventContext& e) { check_skills(e.app, true); }));
      break;
    case SkillsRow::Buttons::Uninstall:
      buttons.child(ui::kit::small_button(app, "skills-uninstall", "Uninstall",
                                          ButtonStyle::Default, false,
                                          act(SkillsAction::Uninstall)));
      break;
    case SkillsRow::Buttons::RepairUninstall:
      // Repair is the Install action under another label, and keeps that button's id; there is no
      // separate repair step to maintain.
      buttons.child(ui::kit::small_button(app, "skills-install", "Repair", ButtonStyle::Default,
                                          false, act(SkillsAction::Install)));
      buttons.child(ui::kit::small_button(app, "skills-uninstall", "Uninstall",
                                          ButtonStyle::Default, false,
                                          act(SkillsAction::Uninstall)));
      break;
    case SkillsRow::Buttons::Install:
      buttons.child(ui::kit::small_button(app, "skills-install", "Install", ButtonStyle::Default,
                                          false, act(SkillsAction::Install)));
      break;
  }
  return buttons;
}

// Orchestration skills, from the application's skills state.
void add_skills_rows(Div& column, const Page& p) {
  ui::App& app = p.app;
  const std::string label = "Orchestration skills";
  const std::string note =
      "Lets Claude Code and Codex split a task across agents in tmux windows here "
      "(/quorvel:orchestrate). Install writes the quorvel plugin to ~/.quorvel/plugins and adds "
      "it to Claude Code, and copies two skills, quorvel-orchestrate and quorvel-worker, to "
      "~/.codex/skills. Uninstall removes all three. In a terminal: qv plugin install.";
  // Leaves before the row, the message and the status, so a search hides all three together.
  if (!matches_search(p.query, label, note)) return;
  // The state may not have been set up yet; skills_row then gets a null pointer and chooses the
  // row for that case, so the page can be drawn at any time.
  SkillsRow row = skills_row(app.has_global<Skills>() ? &skills(app) : nullptr);
  column.child(setting_row(p, label, note, skills_buttons(p, row)));
  if (row.message)
    column.child(div()
                     .id("skills-message")
                     .pt(rems(0.25f))
                     .text_size(rems(0.75f))
                     .text_color(row.message->ok ? p.muted : p.kit.danger)
                     .child(text(row.message->text)));
  if (row.status)
    column.child(div()
                     .id("skills-status")
                     .pt(rems(0.25f))
                     .pb(rems(0.5f))
                     .text_size(rems(0.75f))
                     .text_color(row.status_danger ? p.kit.danger : p.muted)
                     .child(text(*row.status)));
}

// About: always shown.
void add_about_rows(Div& column, const Page& p) {
  // The heading goes away during a search like the others, but the box below stays.
  column.child(heading(p, "About"));
  // Both paths are built from the desktop folder in force, so they follow it when it is moved.
  column.child(div()
                   .id("about")
                   .flex_col()
                   .py(rems(0.75f))
                   .text_size(rems(0.75f))
                   .text_color(p.muted)
                   .child(text(""))
                   .child(text("Settings: " + base::join(core::desktop_dir(), "settings.json")))
                   .child(text("Log: " + base::join(core::desktop_dir(), "desktop.log"))));
}

}  // namespace

// A plain substring test on lower-cased text. The query must come in lower case already, as only
// the label and note are lowered here: "font" finds "Terminal font", but "Font" would not. An
// empty query matches everything. The two texts are searched apart, so a query cannot run from the
// end of the label into the note.
bool matches_search(std::string_view query, std::string_view label,
                    std::optional<std::string_view> note) {
  if (query.empty()) return true;
  if (records::unicode_lower(label).find(query) != std::string::npos) return true;
  return note && records::unicode_lower(*note).find(query) != std::string::npos;
}

// An area under 100 is taken as not laid out yet, and the window's width stands in for it. The
// width is capped at the page's 760 and loses 64, which equals the column's side padding of 2 rem
// twice at 16 px. So 583 leaves 519 and is narrow, 584 leaves 520 and is not, and a window of 1000
// counts as 760 and leaves 696.
bool narrow_layout(float area_width, float window_width) {
  float width = area_width < 100 ? window_width : area_width;
  return std::min(width, kPageWidth) - 64 < 520;
}

ui::Entity<SettingsView> SettingsView::make(ui::Window& window, ui::App& app) {
  // The font list is made once, when the view is made; a font installed later appears when the
  // page is made anew.
  auto choices = monospace_font_choices();
  std::optional<size_t> preselected;
  const std::string& family = settings(app).font_family;
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == family) {
      // The first match is enough. If the family in force is not in the list, nothing is
      // preselected and the setting is left alone.
      preselected = i;
      break;
    }
  // The list is moved into the picker here, so the search for the family has to come before.
  auto select = ui::Select::make(app, "font-select", std::move(choices), preselected);
  // A person picks a terminal font by its look: each name in its family.
  select.update(app, [](ui::Select& s, ui::Context<ui::Select>&) { s.items_in_their_font = true; });
  auto search = ui::TextInput::make(window, app, "Search settings");
  auto view = app.make<SettingsView>([&](Cx& cx) {
    SettingsView v;
    v.font_select_ = select;
    v.search_input_ = search;
    // The subscriptions are stored in the view, so they last as long as it does. This one writes
    // the picked family to the settings; the page and its preview then follow from there.
    v.subscriptions_.push_back(cx.subscribe<ui::SelectConfirmed>(
        select, [](SettingsView&, const ui::SelectConfirmed& e, Cx& c) {
          // A confirmation can come without an item; the font in use is then kept.
          if (!e.item) return;
          update_settings(c.app(), [family = *e.item](Settings& s) { s.font_family = family; });
        }));
    v.subscriptions_.push_back(cx.subscribe<ui::InputEvent>(
        search, [search](SettingsView& self, const ui::InputEvent& e, Cx& c) {
          if (e.kind != ui::InputEvent::Kind::Changed) return;
          // Cleaned once here rather than for each row: "  Font " becomes "font". The lower-casing
          // is the same function that matches_search uses on the labels, so the two sides agree
          // beyond ASCII as well.
          self.query_ = records::unicode_lower(base::runes::trim(search.read(c.app()).text()));
          // query_ is a plain member, so a change in it must be announced for the rows to be
          // filtered again.
          c.notify();
        }));
    v.subscriptions_.push_back(
        window.observe_activation([weak = cx.weak_entity()](ui::Window& w, ui::App& a) {
          // Back from elsewhere: a change made in the desktop's startup
          // applications shows now.
          if (!w.is_active()) return;
          // The observer is registered with the window, so it holds the view weakly and does not
          // keep it alive.
          weak.update(a, [](SettingsView& self, Cx& c) { self.refresh_login_item(c); });
          check_skills(a, false);
        }));
    return v;
  });
  // Done once the view exists, as the refresh works on the view's own state. It gives the first
  // render the system's answer instead of a default one.
  view.update(app, [](SettingsView& v, Cx& c) { v.refresh_login_item(c); });
  check_skills(app, false);
  return view;
}

// The system decides whether the app starts at login, and the stored setting only follows it. Each
// change made here, and each return to the window, comes through this function.
void SettingsView::refresh_login_item(Cx& cx) {
  login_state_ = core::query_login_item();
  // Unavailable is no answer, so the stored setting is kept rather than turned off by it.
  if (login_state_.kind != core::LoginItemState::Kind::Unavailable) {
    bool enabled = login_state_.counts_on();
    // Only a difference is logged and stored; otherwise every return to the window would write the
    // same value again.
    if (enabled != settings(cx.app()).start_at_login) {
      core::log(core::LogLevel::Info, kViewLogTarget,
                std::string("start at login: the system says ") + (enabled ? "on" : "off") +
                    "; settings.json follows");
      update_settings(cx.app(), [enabled](Settings& s) { s.start_at_login = enabled; });
    }
  }
  // Announced even when the setting did not change, because the state's kind, and with it the
  // status text and the greyed switch, may have.
  cx.notify();
}

// Asks the system, then reads back what it says, whether or not the call succeeded. The message
// goes by the state read back: if it is what was asked for, an older message is cleared, even if
// the call reported an error, which is then only in the log. If it is not, the message tells a
// change that was accepted but did not show from one that failed.
void SettingsView::set_start_at_login(bool on, Cx& cx) {
  auto done = core::set_login_item(on);
  if (!done)
    core::log(core::LogLevel::Warn, kViewLogTarget,
              std::string("start at login ") + (on ? "on" : "off") + ": " + done.error().text());
  // Must come before the comparison below, which would otherwise look at the state from before the
  // change.
  refresh_login_item(cx);
  bool now = login_state_.counts_on();
  if (now == on)
    login_message_.reset();
  else if (done)
    login_message_ =
        std::string("The system took the change but still says ") + (now ? "on" : "off") + ".";
  else
    login_message_ =
        std::string("Could not turn it ") + (on ? "on" : "off") + ": " + done.error().text();
  // The refresh announced its change before login_message_ was settled, so the message needs a
  // notice of its own.
  cx.notify();
}

void SettingsView::import_color_scheme(const std::vector<std::string>& paths, Cx& cx) {
  // Replaces the last import's lines as a whole: an import without failures gives none and so
  // clears the old ones.
  import_error_ = import_color_schemes(cx.app(), paths);
  cx.notify();
}

void SettingsView::on_import_clicked(Cx& cx) {
  // The answer comes later, when the person has chosen or closed the dialog, so nothing is
  // imported in this call.
  auto answer =
      ui::choose_files(cx.app(), {.files_only = true, .multiple = true, .confirm_label = "Import"});
  // The task is kept in the view while the dialog is open. A cancelled dialog is skipped rather
  // than passed on as an empty list, since an empty import would clear the failure lines still on
  // show.
  import_task_ = cx.await(std::move(answer),
                          [](SettingsView& self, std::optional<ui::ChosenFiles> files, Cx& c) {
                            if (files && !files->empty()) self.import_color_scheme(*files, c);
                          });
}

// Works out the layout first, since every row depends on narrow, and then fills the column from
// top to bottom; the order of the calls is the order on the page.
AnyElement SettingsView::render(ui::Window& window, Cx& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& kit = ui::kit::theme(app);
  auto readable = theme::readable_text_colors(theme::ThemeInputs::from_kit(kit));
  // The scroll area's width is that of the last layout, made at the window
  // width of the last render: a resize since then moves it by as much.
  float area = scroll_handle_->viewport.size.width;
  float window_width = window.viewport().width;
  // With an area of 600 laid out in a window 900 wide, a window now 800 wide gives 500. Before the
  // first layout the area is below 100 and is left as it is, so that narrow_layout falls back to
  // the window's width.
  if (area >= 100 && last_window_width_ > 0) area += window_width - last_window_width_;
  // Stored only after its use above, where it still has to be the width of the render before.
  last_window_width_ = window_width;
  bool narrow = narrow_layout(area, window_width);
  // Only a switch between the two layouts invalidates the window; doing so at each render would
  // never let it come to rest.
  if (narrow != narrow_) {
    narrow_ = narrow;
    window.invalidate();
  }
  // The two readable colors go in as muted and heading, in that order. The settings are copied
  // here, so this comes after nothing that changes them.
  Page p{app, window, settings(app), kit, readable[0], readable[1], query_, narrow};

  Div column = div();
  column.flex_col().w_full().max_w(px(kPageWidth)).pt(rems(1.5f)).px_(rems(2)).pb(rems(2));
  column.child(page_title(p, search_input_));
  // Updates the font picker as well as drawing it, so this call does more than append rows.
  add_terminal_font_rows(column, p, font_select_);
  add_look_rows(column, p, import_error_, cx);
  add_behavior_rows(column, p);
  add_usage_guard_rows(column, p);
  add_update_rows(column, p);
  add_start_at_login_rows(column, p, login_state_, login_message_, cx);
  add_skills_rows(column, p);
  add_about_rows(column, p);

  Div root = div();
  // The tracked scroll handle is what supplies the viewport width read at the start of the next
  // render. Without the tracking the layout would go by the window's width alone.
  root.id("settings")
      .size_full()
      .flex_col()
      .items_center()
      .overflow_y_scroll()
      .track_scroll(scroll_handle_)
      .track_focus(focus_handle_)
      .bg(kit.background)
      .child(std::move(column));
  return root;
}

}  // namespace desktop::settings
