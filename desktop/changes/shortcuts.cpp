/*
 * Keeps the default key bindings as a table of string literals and draws it as a scrolling page.
 * shortcut_rows() builds the table once, shortcut_lines() drops its continuation rows and puts in
 * the headings, and ShortcutsView::render() turns those lines into elements each time it runs. The
 * order of the add() calls is therefore the order on the page. Sections and keys travel as string
 * views into the literals, so rows can be copied freely without owning any text.
 */
#include "desktop/changes/shortcuts.h"

#include "desktop/theme/palette.h"

namespace desktop::changes {

namespace {

using ui::div;
using ui::px;
using ui::rems;
using ui::text;

// Shown above the table. It says that whatever is not listed goes to tmux, so a default binding
// left out of the table would make this sentence untrue.
constexpr std::string_view kIntro =
    "As in iTerm2's tmux integration: a tmux window is a tab, a session is a window. Everything "
    "not listed here goes to tmux, prefix keys included.";
constexpr std::string_view kUiMode =
    "In UI mode on this machine, a pane takes the focus when the pointer moves onto it, and its "
    "borders can be dragged. Hold Shift to select text in the app instead of in tmux.";

}  // namespace

// The vector is filled on the first call and returned by reference from then on, so a caller may
// hold on to the reference. One entry stands for one binding: 49 labelled rows and 29
// continuations, 78 in all, a total the test pins.
const std::vector<ShortcutRow>& shortcut_rows() {
  // A continuation row: the group's other bindings.
  auto more = [](std::string_view section, size_t n) {
    // The section is repeated so that a continuation still belongs to its group; an n of 0 gives
    // an empty vector.
    return std::vector<ShortcutRow>(n, ShortcutRow{section, "", ""});
  };
  static const std::vector<ShortcutRow> rows = [&] {
    std::vector<ShortcutRow> r;
    // continuations counts the bindings after the first, so a label for four arrow keys passes 3.
    // The tail is a vector of its own because a vector's insert must not be given a range from the
    // same vector.
    auto add = [&](ShortcutRow row, size_t continuations = 0) {
      r.push_back(row);
      auto tail = more(row.section, continuations);
      r.insert(r.end(), tail.begin(), tail.end());
    };
    add({"Panes", "Split right", "Ctrl+Shift+D"});
    add({"Panes", "Split down", "Ctrl+Shift+E"});
    add({"Panes", "Next pane", "Ctrl+Shift+]"});
    add({"Panes", "Previous pane", "Ctrl+Shift+["});
    add({"Panes", "Pane to the left / right / above / below",
         "Ctrl+Alt+\u2190 \u2192 \u2191 \u2193"},
        3);
    add({"Panes", "Move the border left / right / up / down",
         "Ctrl+Shift+Alt+\u2190 \u2192 \u2191 \u2193"},
        3);
    add({"Panes", "Zoom the pane (and back)", "Ctrl+Shift+Z"});
    add({"Panes", "Close the pane", "Ctrl+Alt+W"});
    add({"Windows (tabs)", "New window", "Ctrl+Shift+T"});
    add({"Windows (tabs)", "Next / previous window", "Ctrl+PgDn / Ctrl+PgUp"}, 1);
    // Nine bindings, Alt+1 to Alt+9: this row and 8 continuations.
    add({"Windows (tabs)", "Window 1 \u2026 9", "Alt+1 \u2026 Alt+9"}, 8);
    add({"Sessions", "Next / previous session", "Ctrl+Tab / Ctrl+Shift+Tab"}, 1);
    add({"Sessions", "Move the tab left / right (or drag it)", "Ctrl+Shift+PgUp / Ctrl+Shift+PgDn"},
        1);
    add({"Sessions", "Reopen the tab closed last", "Ctrl+Alt+Shift+T"});
    add({"Sessions", "New session", "Ctrl+Shift+N"});
    add({"Sessions",
         "New shell on this machine, without tmux (in it Ctrl+Shift+T, Ctrl+Shift+D, Alt+1 \u2026 "
         "act on the app's tabs and panes)",
         "Ctrl+Alt+Shift+N"});
    add({"Sessions", "Close the view, or the tab when it is the last (the session keeps running)",
         "Ctrl+Shift+X"});
    add({"Sessions", "Close the app window (the last one: its tab in front). Sessions keep running",
         "Ctrl+Shift+W"});
    add({"Terminal", "Copy / paste", "Ctrl+Shift+C / Ctrl+Shift+V"}, 1);
    add({"Terminal", "Tab and Shift+Tab go to the shell (completion)", "Tab, Shift+Tab"}, 1);
    // Count the bindings, not the slashes: Ctrl+Shift+F, F3 and Shift+F3 make three, hence 2
    // continuations.
    add({"Terminal", "Find in a shell's scrollback; next older / newer match",
         "Ctrl+Shift+F, F3 / Shift+F3"},
        2);
    add({"Terminal", "Clear a shell's screen and scrollback", "Ctrl+Shift+L"});
    add({"Terminal", "Select everything, scrollback too", "Ctrl+Shift+A"});
    add({"Terminal", "Scroll a page up / down", "Shift+PgUp / Shift+PgDn"}, 1);
    add({"Views", "Open beside, as another view: right / below", "Ctrl+Alt+\\ / Ctrl+Alt+-"}, 1);
    add({"Views", "Equal sizes for every view of the tab", "Ctrl+Alt+="});
    add({"Views", "Next / previous view", "Ctrl+Alt+] / Ctrl+Alt+["}, 1);
    add({"View", "Text bigger / smaller / normal size (Ctrl+_ goes to the program)",
         "Ctrl+Shift+= / Ctrl+- / Ctrl+Shift+0"},
        2);
    add({"View", "Full screen", "F11"});
    // Returning to a section that was left opens another heading for it: this row follows a View
    // row, so PANES appears again here. Moving this row and the next up to the first Panes rows
    // would remove that heading and break the order the test expects.
    add({"Panes", "The pane's agent as chat, and back to its terminal", "Ctrl+Alt+Shift+J"});
    add({"Panes", "Compose a message for the pane, sent in one go", "Ctrl+Shift+K"});
    add({"Sessions", "The window's agents as a graph: who handed work to whom",
         "Ctrl+Alt+Shift+G"});
    add({"Panes", "What changed in the pane's git checkout, to leave notes for its agent",
         "Ctrl+Alt+Shift+C"});
    add({"Agents", "Zoom in / out / everything in view (or Ctrl and the scroll wheel)",
         "Ctrl+= / Ctrl+- / Ctrl+0"},
        2);
    // Keys may repeat between sections: Ctrl+Shift+N is also listed under Sessions, for a new
    // session.
    add({"Doc", "New note", "Ctrl+Shift+N"});
    add({"Doc", "Find a note by name, or make it", "Ctrl+Shift+O"});
    add({"Doc", "Close the note (none open: the window, as elsewhere)", "Ctrl+Shift+W"});
    add({"Doc", "Reading / source", "Ctrl+Alt+E"});
    add({"Doc", "Search the notes", "Ctrl+Alt+F"});
    add({"Doc", "How the notes link, as a graph", "Ctrl+Alt+G"});
    add({"Doc", "Back / forward", "Alt+\u2190 / Alt+\u2192"}, 1);
    add({"Doc", "Save now (it saves itself when the typing stops)", "Ctrl+Shift+S"});
    add({"Projects", "Open a project file (a saved run of agents)", "Ctrl+Shift+O"});
    add({"Projects", "Save the run in front as a project file", "Ctrl+Shift+S"});
    add({"App", "Sidebar", "Ctrl+Shift+B"});
    add({"App", "UI mode / classic tmux", "Ctrl+Shift+U"});
    add({"App", "Settings", "Ctrl+,"});
    add({"App", "This list", "Ctrl+Shift+/"});
    add({"App", "Quit", "Ctrl+Shift+Q"});
    return r;
  }();
  return rows;
}

// Turns the 78 rows into 62 lines, 13 headings and 49 bindings, in a new vector on each call.
std::vector<ShortcutLine> shortcut_lines() {
  std::vector<ShortcutLine> out;
  std::string_view last;
  for (const auto& row : shortcut_rows()) {
    // Skipped before the sections are compared, so a continuation can neither open a heading nor
    // change last.
    if (row.label.empty()) continue;
    // Compares with the previous shown row only, not with every section seen so far. last starts
    // empty and no section is, so the first shown row gets a heading.
    if (row.section != last) {
      std::string heading(row.section);
      // Changes ASCII a to z only: "Windows (tabs)" becomes "WINDOWS (TABS)", its space and
      // brackets kept. The bytes of a non-ASCII UTF-8 character lie outside that range and pass
      // through.
      for (char& c : heading)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out.push_back({true, std::move(heading), {}});
      last = row.section;
    }
    // keys stays a view into a literal, so the lines do not depend on the row table.
    out.push_back({false, std::string(row.label), row.keys});
  }
  return out;
}

ui::Entity<ShortcutsView> ShortcutsView::make(ui::App& app) {
  return app.make<ShortcutsView>([](Cx&) { return ShortcutsView{}; });
}

// Fetches the palette and builds the lines anew on each call, so nothing drawn here is cached in
// the view.
ui::AnyElement ShortcutsView::render(ui::Window&, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  // The column fills the width up to 720 px. It is a named value because the loop below adds
  // children to it in place.
  ui::Div col =
      std::move(div()
                    .id("shortcuts-column")
                    .flex_col()
                    .w_full()
                    .max_w(px(720))
                    .pt(rems(1.5))
                    .pb(rems(1.5))
                    .px_(rems(2))
                    .child(div().text_size(rems(1.25)).text_color(p.text).child(text("Shortcuts")))
                    .child(div()
                               .mt(rems(0.25))
                               .text_size(rems(0.75))
                               .text_color(p.muted_text)
                               .child(text(std::string(kIntro)))));
  // Headings and rows are numbered separately to give each element its own id. Ids made from the
  // heading text would clash, as PANES occurs three times.
  size_t heading = 0, row = 0;
  for (const auto& line : shortcut_lines()) {
    if (line.heading) {
      col.child(div()
                    .id("shortcuts-heading-" + std::to_string(heading++))
                    .mt(rems(1.5))
                    .mb(rems(0.25))
                    .text_size(rems(0.75))
                    .text_color(p.accent)
                    .child(text(line.text)));
      continue;
    }
    // The label takes the spare width and, with a minimum of 0, may become narrower than its text;
    // the keys never shrink, so a long label gives way to them.
    col.child(div()
                  .id("shortcuts-row-" + std::to_string(row++))
                  .flex_row()
                  .items_center()
                  .justify_between()
                  .gap(rems(1))
                  .py(rems(0.5))
                  .border_b(1)
                  .border_color(p.border)
                  .child(div()
                             .flex_1()
                             .min_w(px(0))
                             .text_size(rems(0.875))
                             .text_color(p.text)
                             .child(text(line.text)))
                  .child(div()
                             .flex_shrink_0()
                             .text_size(rems(0.875))
                             .text_color(p.muted_text)
                             .bg(theme::surface_tint(p, 2))
                             .px_(rems(0.5))
                             .rounded(4)
                             .child(text(std::string(line.keys)))));
  }
  col.child(div()
                .mt(rems(1.5))
                .text_size(rems(0.75))
                .text_color(p.muted_text)
                .child(text(std::string(kUiMode))));
  // The outer element scrolls and takes the focus, while the column is centred inside it. col is
  // moved in last, so every child has to be added before this point.
  return div()
      .id("shortcuts-page")
      .track_focus(focus_handle_)
      .size_full()
      .overflow_y_scroll()
      .bg(p.background)
      .flex_col()
      .items_center()
      .child(std::move(col));
}

}  // namespace desktop::changes
