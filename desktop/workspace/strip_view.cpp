/*
 * Builds the elements of the tab strip, of each pane's bar and of the lists that drop from them,
 * and routes their clicks and keys back to the workspace. Drawing reads the workspace as const,
 * but the strip's layout records are updated on the way: bounds tracked in one frame decide what
 * fits in the next, and a deferred notify asks for that next frame when the answer may still move.
 * A click on a bar control travels as a PaneBarClick through BarReach to pane_bar_clicked, which
 * may focus the pane before it acts. The lists share one highlight, which list_key moves and the
 * render methods draw.
 */
#include "desktop/workspace/strip_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8_text.h"
#include "desktop/changes/tab.h"
#include "desktop/chat/chat_view.h"
#include "desktop/core/account/services.h"
#include "desktop/core/net/url.h"
#include "desktop/graph/tab.h"
#include "desktop/records/saved_target.h"
#include "desktop/settings/apply.h"
#include "desktop/sidebar/elements.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/sidebar/sidebar_view.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/agent_marks.h"
#include "desktop/theme/app_icon.h"
#include "desktop/theme/palette.h"
#include "desktop/theme/tooltips.h"
#include "desktop/ui/element.h"
#include "desktop/ui/element_tree.h"
#include "desktop/ui/events.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/style.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/desktop_update.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/pane_bar_clicks.h"
#include "desktop/workspace/pane_bar_fit.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/strip_layout.h"
#include "desktop/workspace/tab_title.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_faces.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using namespace ui;

// Channels of 0 to 255 become fractions, so 51 becomes 0.2; the result is fully opaque.
Hsla from_rgb(terminal::Rgb c) {
  return to_hsla(Rgba{c.r / 255.f, c.g / 255.f, c.b / 255.f, 1.f});
}

// Ends a left press at this element, so that handlers of the elements around it do not see it.
// Clicks are handled apart from presses: most elements that call this also set on_click.
void stop_press(Div& d) {
  d.on_mouse_down(MouseButton::Left,
                  [](const MouseDownEvent&, EventContext& cx) { cx.stop_propagation(); });
}

// The radius is half the side, which makes the box a circle; without flex_shrink_0 a crowded row
// could squeeze it out of shape.
Div dot(Hsla colour) {
  Div d = div();
  d.w(px(7)).h(px(7)).rounded(3.5f).flex_shrink_0().bg(colour);
  return d;
}

// The glyph of a pane bar button, drawn from boxes: a 15 x 12 frame, split
// in two halves across or down, filled (zoom), or two frames (beside).
enum class Glyph { SplitRight, SplitDown, Zoom, Beside };

Div glyph(Glyph g, Hsla colour) {
  // All glyphs are built from this outline, so they share one height and line weight and differ in
  // width and content.
  auto frame = [&](float w) {
    Div f = div();
    f.w(px(w)).h(px(12)).rounded(2).border(1).border_color(colour).flex_shrink_0();
    return f;
  };
  Div f = frame(15);
  switch (g) {
    case Glyph::SplitRight:
      // The inner box draws nothing but its right border, which is the dividing line; the split
      // down does the same with a bottom border.
      f.flex_row().child(div().w(px(6)).h_full().border_r(1).border_color(colour));
      return f;
    case Glyph::SplitDown:
      f.flex_col().child(div().h(px(5)).w_full().border_b(1).border_color(colour));
      return f;
    case Glyph::Zoom:
      f.child(div().size_full().bg(colour).opacity(0.6f));
      return f;
    case Glyph::Beside:
      break;
  }
  // The single frame built above is left unused for this glyph. Two frames of 7 px and a gap of 2
  // make 16 px, about the width of the others, with the second one faded.
  Div two = div();
  Div faded = frame(7);
  faded.opacity(0.35f);
  two.flex_row().gap(px(2)).child(frame(7)).child(std::move(faded));
  return two;
}

// Where a bar's clicks go back to: the window, as the strips' interface.
struct BarReach {
  // Weak, because copies of this struct live in click handlers and must not keep the workspace
  // alive.
  WeakEntity<Workspace> weak;
  // Turns the workspace into the interface that the strips call, so the handlers here need nothing
  // else of it.
  PartReach<StripWindow> reach;

  // The callback refers to the local click and moves it out, so it has to run before update
  // returns.
  void click(PaneBarClick c, App& app) const {
    weak.update(app, [&, f = reach](Workspace& self, Workspace::Cx& x) {
      f(self).pane_bar_clicked(std::move(c), x);
    });
  }
};

// A glyph button of a pane's bar: the clicked pane takes the focus, then
// what it asks is done there.
Div bar_button(std::string id, std::string tip, Div content, const theme::Palette& p,
               const BarReach& to, uint32_t pane, BarClickKind what) {
  // The handler keeps its own copy of the click and hands a fresh copy on at each press of the
  // button, so one button can be clicked repeatedly between two frames.
  Div b = div();
  b.id(std::move(id))
      .flex_shrink_0()
      .p(px(4))
      .rounded(6)
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = p.hover})
      .tooltip([tip](Window&, App& app) { return kit::tooltip_text(app, tip); })
      .on_click([to, click = PaneBarClick{pane, true, std::move(what)}](
                    const ClickEvent&, EventContext& c) { to.click(click, c.app); })
      .child(std::move(content));
  stop_press(b);
  return b;
}

// One of a run of a bar's glyph buttons: its name in
// "<bar>-<name>-<pane>", its tooltip, its glyph and its click.
struct GlyphButton {
  // The name and the tip are borrowed text that is copied into strings when the button is made;
  // the callers here pass literals.
  const char* name;
  const char* tip;
  Glyph glyph;
  BarClickKind what;
};

// The run in order, each button taking its pane first.
void add_glyph_buttons(Div& into, const char* bar, std::initializer_list<GlyphButton> run,
                       const theme::Palette& p, const BarReach& to, uint32_t pane) {
  // For bar "shell", name "split-down" and pane 7 the id is shell-split-down-7. The pane number
  // keeps the ids of the same button in two panes apart.
  for (const GlyphButton& b : run)
    into.child(bar_button(fmt::format("{}-{}-{}", bar, b.name, pane), b.tip,
                          glyph(b.glyph, p.muted_text), p, to, pane, b.what));
}

// A worded button of a bar, or a mark such as its close, told apart by
// these; its click (none: it does nothing) goes back to the window.
struct BarChip {
  std::string id;
  std::string label;
  Hsla text;
  std::optional<Hsla> border;  // outlined in it
  bool mark = false;           // one mark at the bar's own text size
  // Used by worded chips; a mark has its own fixed padding of 4 and radius of 6, and ignores both.
  float pad = 6, radius = 4;
  bool selected = false;     // on the selection's background
  bool keeps_hover = false;  // and hovered even then
  bool hover_text = false;   // its text brightens under the pointer
  bool tall = false;         // 2 px above and below the text
  std::string tip;
  std::optional<PaneBarClick> click;
};

// Turns the flags of a BarChip into styles. The chip is taken by value because its strings and its
// click are moved into the element and its handlers.
Div bar_chip(BarChip c, const theme::Palette& p, const BarReach& to) {
  Div d = div();
  d.id(std::move(c.id))
      .flex_shrink_0()
      .px_(px(c.mark ? 4.f : c.pad))
      .rounded(c.mark ? 6.f : c.radius)
      .text_color(c.text)
      .cursor(Cursor::Pointer);
  // A mark skips this and so inherits the larger text of the bar around it.
  if (!c.mark) d.text_size(rems(0.75f)).whitespace_nowrap();
  if (c.tall) d.py(px(2));
  if (c.border) d.border(1).border_color(*c.border);
  if (c.selected) d.bg(p.selection);
  // A selected chip already has a background, which the hover would replace; keeps_hover asks for
  // that replacement, as the pane's menu button does while its menu is open.
  if (!c.selected || c.keeps_hover)
    d.hover(c.hover_text ? StyleRefinement{.background = p.hover, .text_color = p.text}
                         : StyleRefinement{.background = p.hover});
  if (!c.tip.empty()) d.tooltip(theme::tip(std::move(c.tip)));
  if (c.click)
    d.on_click([to, click = std::move(*c.click)](const ClickEvent&, EventContext& e) {
      // The stored click is passed by value, so the handler still holds it for the next click.
      to.click(click, e.app);
    });
  d.child(text(std::move(c.label)));
  // Applied to chips without a click too: a press on the side of the chat switch that is already
  // shown goes no further than the chip.
  stop_press(d);
  return d;
}

// The pane's windows named by their index, for the keys of its window list.
std::vector<std::string> listed_window_keys(const TermPane& pane) {
  // The key is the window's index and not its row: when a window above goes away, the key of
  // window 5 is still "5" although its row has moved.
  std::vector<std::string> keys;
  for (const auto& win : pane.windows) keys.push_back(std::to_string(win.index));
  return keys;
}

}  // namespace

// Carries out a click from a pane's bar. Each kind of click is a type of its own, and the visitor
// below has one overload for each, so a new kind without an overload does not compile.
void Workspace::pane_bar_clicked(PaneBarClick click, Cx& cx) {
  uint32_t id = click.pane;
  // Has to come before the visit. Some of the calls below, such as send_pane_action and
  // split_pane, are given no pane id, so the clicked pane must have been taken by then.
  if (click.takes_pane) tab_part.take_clicked_pane(id, cx);
  struct Handler {
    Workspace& w;
    uint32_t id;
    Cx& cx;
    // Taken by mutable reference so that the strings can be moved out; the click is this method's
    // own copy.
    void operator()(bar_click::Action& a) const {
      w.pane_part.send_pane_action(w, std::move(a.action), std::move(a.arg), cx);
    }
    void operator()(const bar_click::ShowAgent& a) const {
      w.chat_part.show_agent(w, id, a.agent, cx);
    }
    void operator()(bar_click::SwitchChat) const { w.toggle_pane_chat(id, cx); }
    void operator()(bar_click::ToggleMenu) const {
      // The menu is the strip's own state, so this handler asks for the redraw itself.
      w.strip.toggle_pane_menu(id);
      cx.notify();
    }
    void operator()(const bar_click::OpenGraph& g) const {
      w.in_view_tabs(
          [&](ViewTabs& v, ViewTabsHost& h) { v.open_graph_tab(h, g.target, g.session, g.window); },
          cx);
    }
    void operator()(bar_click::Compose) const { w.cards.compose().open(w, cx, std::nullopt, id); }
    void operator()(bar_click::ViewBeside) const {
      // Given no pane id; the buttons that send this click set takes_pane for that reason.
      w.tab_part.split_pane(w, false, std::nullopt, cx);
    }
    void operator()(bar_click::CloseView) const { w.tab_part.close_active_tab_pane(w, id, cx); }
    void operator()(const bar_click::RenameWindow& r) const {
      w.cards.open_rename_card(w, id, r.index, r.name, cx);
    }
    void operator()(const bar_click::CloseWindow& c) const {
      w.pane_part.close_session_window(w, id, c.id, c.name, cx);
    }
    void operator()(bar_click::ShellBeside b) const {
      w.pane_part.split_local_shell_beside(w, id, b.column, cx);
    }
    void operator()(bar_click::CloseShell) const { w.pane_part.close_local_shell(w, id, cx); }
  };
  std::visit(Handler{*this, id, cx}, click.what);
}

// Works out what a tab is called, in three ways: a view tab from its key, a local shell from the
// title its program set, and a share's pane from its machine and session. The strip, the tab list
// and the keyboard's labels take their titles from here, so they agree.
TabTitle tab_title(const Workspace& w, const Tab& tab, App& app) {
  TabTitle out;
  if (!std::holds_alternative<kinds::Term>(*tab.key)) {
    // The pointer is null when the tab holds another kind of content; the subject then stays
    // empty.
    const auto* diff = content_as<changes::DiffTab>(tab);
    std::string subject = diff ? diff->subject(app) : "";
    const auto* graph = content_as<graph::GraphTab>(tab);
    out.text = view_tab_title(tab.key, w.strip_reads().machines().this_machine_name(),
                              graph ? graph->window : std::nullopt, subject);
    return out;
  }
  // A terminal tab can be without panes; it gets an empty title, and front() below is not reached.
  if (tab.panes.empty()) return out;
  // The first pane stands in when the focused id matches none of the panes.
  const TermPane* shown = &tab.panes.front();
  for (const auto& p : tab.panes)
    if (p.id == tab.focused) shown = &p;
  // There may be no session yet, which is why each use below tests it first.
  const auto& session = shown->terminal.read(app).session();
  if (shown->local_shell) {
    // The shell's own title (as its program set it) names the tab.
    std::string title = session ? terminal::terminal_title(session) : std::string();
    // The pane count goes in as well, so the title can depend on how many panes the tab holds.
    out.text = local_shell_title(local_shell_label(title, std::getenv("SHELL")), tab.panes.size());
    return out;
  }
  out.text =
      share_pane_title(target_label(shown->target, w.strip_reads().machines().this_machine_name()),
                       shown->session, tab.panes.size());
  // Set on this path alone: view tabs and local shells returned earlier and carry no machine dot.
  out.dot = true;
  out.dot_slot = w.strip_reads().machines().machine_slot(shown->target, app);
  // The layout's title (UI mode's) is tmux's word to the view, not a name.
  if (session) {
    std::string title = terminal::terminal_title(session);
    if (!title.starts_with(kLayoutTitlePrefix)) out.tooltip = std::move(title);
  }
  return out;
}

// One tab of the strip: its machine's dot, its title, the dot of a pane
// that waits, its close, and the drag that moves it (its drop bar while
// another tab is over it). A hidden tab is laid out, invisibly, to be
// measured.
namespace {

// What a tab leaves of a narrow strip for the "N more" button and the gaps.
constexpr float kMoreRoom = 100;

}  // namespace

// Draws tab i. The handlers capture the index and not the tab, so they hold for the list as it was
// drawn, and a change of the list needs a redraw to renumber them.
Div Workspace::StripDrawing::strip_tab(const Workspace& w, Workspace::Cx& cx,
                                       const theme::Palette& p, Hsla scheme_bg, Hsla scheme_fg,
                                       size_t i, bool is_hidden) {
  auto weak = cx.weak_entity();
  const Tab& tab = w.tab_list().all()[i];
  TabTitle title = tab_title(w, tab, cx.app());
  // The active index is optional; when it is empty it equals no i, and no tab is drawn as active.
  bool is_active = w.tab_list().active() == i;
  bool term = std::holds_alternative<kinds::Term>(*tab.key);
  // The active tab gets no waiting dot, even if one of its panes is marked.
  bool attention = !is_active && term &&
                   std::any_of(tab.panes.begin(), tab.panes.end(),
                               [](const TermPane& pane) { return pane.marked; });
  // At most 280 px, and in a narrow strip room left beside the "N more"
  // button: there the active tab still shows, its title cut.
  float room = w.strip.bounds()->bounds.size.width;
  // A strip of 300 px gives 200, one of 600 is held to 280, and one of 150 would give 50 but is
  // raised to 96. A width of 0 means no layout yet, and takes the full 280.
  float widest = room > 0 ? std::clamp(room - kMoreRoom, 96.f, 280.f) : 280.f;
  Div el = div();
  el.id(fmt::format("tab-{}", i))
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .gap(rems(0.5f))
      .px_(rems(0.75f))
      .py(rems(0.25f))
      .max_w(px(widest))
      .corners(Corners{6, 6, 0, 0})
      .cursor(Cursor::Pointer)
      .relative_pos();
  // The active terminal tab takes the colours of the terminal scheme, while another kind of active
  // tab takes those of the app palette.
  if (is_active)
    el.bg(term ? scheme_bg : p.background).text_color(term ? scheme_fg : p.text);
  else
    el.text_color(p.muted_text).hover(StyleRefinement{.background = p.hover});
  // Absolute position keeps the hidden tab from pushing the others aside, yet it stays a child of
  // the strip and so gets a measured width.
  if (is_hidden) el.invisible().absolute();
  // The remainder wraps a slot past the end of the colours round to the start: with 8 colours,
  // slot 9 takes the one at index 1.
  if (title.dot) el.child(dot(p.machine_colors[title.dot_slot % p.machine_colors.size()]));
  // Names from shares are text, never markup.
  el.child(div()
               .id(fmt::format("tab-label-{}", i))
               .text_size(rems(0.875f))
               .truncate()
               .min_w(px(0))
               .child(text(sidebar::shown_name(title.text))));
  if (attention) el.child(dot(p.agent));
  Div close = div();
  close.id(fmt::format("close-tab-{}", i))
      .text_size(rems(0.75f))
      .text_color(p.faint_text)
      .hover(StyleRefinement{.text_color = p.text})
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
      .on_click([weak, i](const ClickEvent&, EventContext& c) {
        // Without this the click would go on to the tab itself, whose handler activates index i,
        // by then possibly the index of another tab.
        c.stop_propagation();
        weak.update(c.app,
                    [&](Workspace& self, Workspace::Cx& x) { self.tab_part.close(self, i, x); });
      })
      .child(text("\u2715"));
  el.child(std::move(close));
  if (is_active && !title.tooltip.empty()) {
    std::string tip = title.tooltip;
    el.tooltip([tip](Window&, App& app) { return kit::tooltip_text(app, tip); });
  }
  stop_press(el);
  el.on_click([weak, i](const ClickEvent&, EventContext& c) {
    weak.update(c.app,
                [&](Workspace& self, Workspace::Cx& x) { self.tab_part.activate(self, i, x); });
  });
  // The payload carries the title and the index at the start of the drag; the index is what the
  // handlers below compare and move.
  el.on_drag(DraggedTab{title.text, i},
             [t = title.text](Window&, App& app) { return kit::tooltip_text(app, t); });
  el.on_drag_move<DraggedTab>([weak, i](const DragMoveEvent<DraggedTab>& e, EventContext& c) {
    weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
      // The dragged tab released outside the strip leaves it.
      if (e.ended && e.payload.index == i && !self.strip.bounds()->bounds.contains(e.position))
        x.defer([i, at = e.position](Workspace& s, Workspace::Cx& sc) {
          s.files_part.drag_tab_out(s, i, at, sc);
        });
      // The end of a drag counts as no longer over, so the last event clears the mark on this tab.
      bool over = !e.ended && e.over;
      // Moves arrive in quick succession; a redraw is asked for only when the strip reports a
      // change.
      if (self.strip.tab_dragged(i, over ? std::optional(e.payload.index) : std::nullopt))
        x.notify();
    });
  });
  el.on_drop<DraggedTab>([weak, i](const DraggedTab& d, EventContext& c) {
    weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
      // The drag's state holds indices from before the move, so it is cleared before the tabs are
      // reordered.
      self.strip.end_tab_drag();
      self.tab_part.move(self, d.index, i, x);
    });
  });
  // The drop bar: left of a tab before the dragged one, right of one after.
  const auto& drag_over = w.strip.tab_drag_over();
  // The pair holds the tab under the pointer and then the dragged one. A tab held over itself gets
  // no bar, since dropping it there would move nothing.
  if (drag_over && drag_over->first == i && drag_over->second != i) {
    // Dragging tab 3 over tab 1 puts the bar at the left edge of tab 1; dragging tab 1 over tab 3
    // puts it at the right edge of tab 3.
    bool left = i < drag_over->second;
    Div bar = div();
    bar.id("tab-drop-bar").absolute().top(px(0)).bottom(px(0)).w(px(2)).bg(p.accent);
    if (left)
      bar.left(px(0));
    else
      bar.right(px(0));
    el.child(std::move(bar));
  }
  return el;
}

// "N more": the tabs the strip has no room for, listed under it.
Div Workspace::StripDrawing::strip_more_button(const Workspace& w, Workspace::Cx& cx,
                                               const theme::Palette& p,
                                               const std::vector<size_t>& hidden) {
  auto weak = cx.weak_entity();
  // One marked pane in any hidden tab is enough to light the button, so that a waiting pane is not
  // lost from sight with its tab.
  bool marked = std::any_of(hidden.begin(), hidden.end(), [&](size_t i) {
    const auto& ps = w.tab_list().all()[i].panes;
    return std::any_of(ps.begin(), ps.end(), [](const TermPane& x) { return x.marked; });
  });
  Div more = div();
  more.id("tab-list-button")
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .gap(rems(0.25f))
      .px_(rems(0.5f))
      .py(rems(0.125f))
      .rounded(6)
      .border(1)
      .border_color(p.border)
      .mb(rems(0.25f))
      .text_size(rems(0.75f))
      .whitespace_nowrap()
      .cursor(Cursor::Pointer)
      .text_color(w.strip.tab_list_open() ? p.text : p.muted_text)
      .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
      .tooltip([](Window&, App& app) { return kit::tooltip_text(app, "All tabs"); })
      .track_bounds(w.strip.tab_list_button())
      .on_click([weak](const ClickEvent&, EventContext& c) {
        weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
          // The state is read at the click and not at the drawing. The press handler of the open
          // list passes over this button, which leaves this toggle to close it.
          self.strip.set_tab_list(!self.strip.tab_list_open());
          x.notify();
        });
      });
  if (w.strip.tab_list_open()) more.bg(p.selection);
  stop_press(more);
  if (marked) more.child(dot(p.agent));
  more.child(text(fmt::format("{} more", hidden.size())))
      .child(div().text_color(p.faint_text).child(text("\u2304")));
  return more;
}

// The strip's left: the sidebar's toggle, the program's icon, Shortcuts.
Div Workspace::StripDrawing::strip_left(const Workspace& w, Workspace::Cx& cx,
                                        const theme::Palette& p) {
  // The toggle's icon shows whether the sidebar is open.
  Div sidebar_panel = div();
  // The left part of the icon, 5 px wide inside a 15 px frame; its right border is the line
  // between sidebar and content.
  sidebar_panel.id("toggle-sidebar-panel").w(px(5)).h_full().border_r(1).border_color(p.muted_text);
  // Filled at half the border's own opacity while the sidebar has a width to show, and left empty
  // otherwise.
  if (w.window_sidebar.shown_width(settings::settings(cx.app())))
    sidebar_panel.bg(p.muted_text.alpha(p.muted_text.a / 2));
  Div left = div();
  left.id("strip-left")
      .flex_row()
      .items_center()
      .gap(rems(0.5f))
      .h_full()
      .pl(rems(0.75f))
      .pr(rems(0.75f));
  stop_press(left);
  left.child(div()
                 .id("toggle-sidebar")
                 .tooltip([](Window&, App& app) {
                   return kit::tooltip_text(app, "Sidebar (Ctrl+Shift+B)");
                 })
                 .p(rems(0.25f))
                 .rounded(6)
                 .cursor(Cursor::Pointer)
                 .hover(StyleRefinement{.background = p.hover})
                 .on_click([](const ClickEvent&, EventContext& c) {
                   // Sent as an action through the window, so this handler needs no handle on the
                   // workspace.
                   c.window.dispatch_action(theme::workspace::ToggleSidebar{});
                 })
                 .child(div()
                            .flex_row()
                            .w(px(15))
                            .h(px(12))
                            .rounded(2)
                            .border(1)
                            .border_color(p.muted_text)
                            .child(sidebar_panel)))
      .child(img(theme::app_icon_image()).id("app-icon").size(px(18), px(18)))
      .child(div()
                 .id("shortcuts")
                 .px_(rems(0.375f))
                 .rounded(4)
                 .border(1)
                 .border_color(p.border)
                 .text_size(rems(0.75f))
                 .text_color(p.muted_text)
                 .whitespace_nowrap()
                 .cursor(Cursor::Pointer)
                 .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
                 .on_click([](const ClickEvent&, EventContext& c) {
                   c.window.dispatch_action(theme::workspace::OpenShortcuts{});
                 })
                 .child(text("\u2328 Shortcuts")));
  return left;
}

// The strip's right: offline, the update notice, the window's mode.
Div Workspace::StripDrawing::strip_right(const Workspace& w, Workspace::Cx& cx,
                                         const theme::Palette& p) {
  // The three parts come and go independently; with nothing to tell, an empty padded box is left
  // at the right end.
  auto weak = cx.weak_entity();
  Div right = div();
  right.id("strip-right").flex_row().items_center().gap(rems(0.25f)).px_(rems(0.5f));
  stop_press(right);
  if (w.account.offline()) {
    // The address may fail to parse; the tooltip is then made with an empty host.
    auto control = core::parse_url(core::control_address());
    right.child(div()
                    .id("offline")
                    .tooltip(theme::tip(theme::offline_tooltip(control ? control->host : "")))
                    .child(sidebar::offline_badge(p)));
  }
  // No badge means no element at all. Its tone colours both border and text: accent, error, or
  // muted for the remaining tones.
  if (auto badge = update_badge(w.updates.notice())) {
    Hsla tone = badge->tone == UpdateBadge::Tone::Accent  ? p.accent
                : badge->tone == UpdateBadge::Tone::Error ? p.error
                                                          : p.muted_text;
    Div el = div();
    el.id("update")
        .px_(rems(0.5f))
        .py(rems(0.125f))
        .rounded(6)
        .border(1)
        .border_color(tone)
        .text_size(rems(0.75f))
        .text_color(tone)
        .cursor(Cursor::Pointer)
        .hover(StyleRefinement{.background = p.hover})
        .on_click([weak](const ClickEvent&, EventContext& c) {
          // Goes through the weak handle, since the badge's click is a call on the workspace's
          // update part and not a window action.
          weak.update(c.app,
                      [](Workspace& self, Workspace::Cx& x) { self.updates.click_badge(x); });
        })
        .child(text(badge->label));
    if (!badge->tooltip.empty())
      el.tooltip([tip = badge->tooltip](Window&, App& app) { return kit::tooltip_text(app, tip); });
    right.child(std::move(el));
  }
  // The mode concerns terminals on a share, so the chip is left out when no such target has the
  // focus.
  if (w.tab_list().focused_target()) {
    right.child(div()
                    .id("mode")
                    .px_(rems(0.5f))
                    .py(rems(0.125f))
                    .rounded(6)
                    .border(1)
                    .border_color(p.border)
                    .text_size(rems(0.75f))
                    .text_color(p.muted_text)
                    .cursor(Cursor::Pointer)
                    .hover(StyleRefinement{.background = p.hover})
                    .on_click([](const ClickEvent&, EventContext& c) {
                      c.window.dispatch_action(theme::workspace::ToggleMode{});
                    })
                    .child(text(w.ui_mode ? "UI mode" : "Classic tmux")));
  }
  return right;
}

// Draws the whole strip in the order layout needs: first it decides which tabs show, then it
// builds the middle from that answer, and last it sets the fixed ends on both sides.
AnyElement Workspace::StripDrawing::render_tab_strip(const Workspace& w, Window& window, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto scheme = terminal::current_scheme();
  Hsla scheme_bg = from_rgb(scheme.background), scheme_fg = from_rgb(scheme.foreground);

  std::vector<std::string> keys;
  for (const auto& t : w.tab_list().all()) keys.push_back(tab_kind_debug(t.key));
  // Decided from the previous frame's measures, so a tab that has just appeared is placed by a
  // default width at first.
  auto visible = w.strip.lay_out(keys, w.tab_list().active());
  // Deferred because the strip is still being drawn here; the next frame then works with the sizes
  // this one is about to produce.
  if (w.strip.needs_frame()) cx.defer([](Workspace&, Workspace::Cx& c) { c.notify(); });
  auto hidden = unmarked_indices(visible, 0, w.tab_list().all().size());

  Div tabs_box = div();
  // A basis and width of 0 with flex_1 make the box take the room its neighbours leave. Were it
  // sized by its tabs, the measured width would follow the tabs it is meant to limit.
  tabs_box.id("tabs")
      .flex_row()
      .flex_1()
      .flex_basis(px(0))
      .w(px(0))
      .min_w(px(0))
      .h_full()
      .items(Align::End)
      .gap(rems(0.25f))
      .overflow_hidden()
      .track_bounds(w.strip.bounds());
  stop_press(tabs_box);
  // Shown tabs, hidden tabs and then the button is the order in which layout_strip records
  // children. Measures are matched by position, so another order here would give widths to the
  // wrong keys.
  for (size_t i : visible)
    tabs_box.child(StripDrawing::strip_tab(w, cx, p, scheme_bg, scheme_fg, i, false));
  for (size_t i : hidden)
    tabs_box.child(StripDrawing::strip_tab(w, cx, p, scheme_bg, scheme_fg, i, true));
  if (!hidden.empty()) tabs_box.child(StripDrawing::strip_more_button(w, cx, p, hidden));
  Div left = StripDrawing::strip_left(w, cx, p);
  Div right = StripDrawing::strip_right(w, cx, p);
  (void)window;
  return div()
      .id("tab-strip")
      .flex_row()
      .items_center()
      .size_full()
      .bg(p.sidebar)
      .border_b(1)
      .border_color(p.border)
      .child(std::move(left))
      .child(std::move(tabs_box))
      .child(std::move(right));
}

namespace {

// The agent of a window of the pane's session, when it has one.
const records::AgentPane* window_agent(const Workspace& w, const TermPane& pane, int64_t index) {
  // The first agent found in that window is returned. The pointer leads into the machine's own
  // agent list and not into the temporary vector, so it lasts as long as that list is unchanged.
  for (const records::AgentPane* a : session_agents(w, pane))
    if (a->window == index) return a;
  return nullptr;
}

// Names "+" among the strip's measured children. Window keys start with "w" and a number, so none
// of them can equal it.
const std::string kNewWindowKey = "new-window";

}  // namespace

// Whether an agent in that window waits for the user (this machine's
// windows: its share's questions).
bool Workspace::StripDrawing::window_waits(const Workspace& w, const TermPane& pane,
                                           int64_t index) {
  // The questions are kept by session and window without a machine, so a remote session of the
  // same name would match too if the pane were not tested for being local.
  return is_local(pane.target) && w.agent_lists.questions().contains({pane.session, index});
}

// After a window's name, in its tab and its list row: the owner's
// picture, the orchestration badges, the waiting badge.
void Workspace::StripDrawing::window_marks(const Workspace& w, const TermPane& pane,
                                           const records::WindowInfo& win, const std::string& where,
                                           const theme::Palette& p, Div& row) {
  // The element ids include `where`, which differs between the two callers: for pane 7 and window
  // 2 the bar makes pane-window-avatar-7-2 and the list pane-window-avatar-list-7-2, so both can
  // be on screen together.
  if (auto avatar = owner_avatar_of(w.account.owner_avatars(), win.repo))
    row.child(div()
                  .id(fmt::format("pane-window-avatar-{}-{}", where, win.index))
                  .flex_shrink_0()
                  .w(px(14))
                  .h(px(14))
                  .rounded(4)
                  .overflow_hidden()
                  .child(img(avatar).size(px(14), px(14))));
  if (window_agent(w, pane, win.index))
    sidebar::window_orch_badges(w.agent_world(), p, machine_target_of(pane.target), pane.session,
                                win.index, row);
  if (window_waits(w, pane, win.index)) {
    // at() throws on a missing key, but window_waits has just found this same key.
    const std::string& asks = w.agent_lists.questions().at({pane.session, win.index});
    row.child(sidebar::question_badge(fmt::format("pane-ask-{}-{}", where, win.index),
                                      fmt::format("Waiting for you: {}", asks), p));
  }
}

// A window's tab: its command's icon, its index (faint), its name (or its
// command), then its marks.
void Workspace::StripDrawing::window_tab_parts(const Workspace& w, const TermPane& pane,
                                               const records::WindowInfo& win, Hsla tone,
                                               const theme::Palette& p, Div& el) {
  // A window without a name shows its command instead; window_keys makes the same choice, so that
  // the key changes whenever the shown text does.
  el.gap(px(4))
      .child(sidebar::command_icon(win.icon, 13, tone))
      .child(div().text_color(p.faint_text).child(text(std::to_string(win.index))))
      // Window names come from the share: shown as text, sanitised.
      .child(text(sidebar::shown_name(win.name.empty() ? win.command : win.name)));
  window_marks(w, pane, win, std::to_string(pane.id), p, el);
}

// The strip's keys, one a window; what takes room in a tab is in its key:
// the icon, the name (or the command), whether the owner's picture and the
// waiting badge show. `badged`: some window has an agent, whose badges
// change with the agents rather than the key.
std::vector<std::string> Workspace::StripDrawing::window_keys(const Workspace& w,
                                                              const TermPane& pane,
                                                              std::optional<size_t>& active,
                                                              bool& badged) {
  // The caller passes `active` empty, because a value already in it would be kept; `badged` is
  // reset here. One key is made per window, in order, so positions in the result are positions in
  // pane.windows.
  std::vector<std::string> keys;
  badged = false;
  for (size_t i = 0; i < pane.windows.size(); ++i) {
    const auto& win = pane.windows[i];
    // The index keeps two windows of the same name apart. The last field tells a command standing
    // in for a missing name from a name with the same text.
    keys.push_back(fmt::format("w{}:{}:{}:{}:{}:{}", win.index, win.icon,
                               win.name.empty() ? win.command : win.name,
                               owner_avatar_of(w.account.owner_avatars(), win.repo) != nullptr,
                               window_waits(w, pane, win.index), win.name.empty()));
    // If several windows claim to be active, the first one counts.
    if (win.active && !active) active = i;
    if (window_agent(w, pane, win.index)) badged = true;
  }
  return keys;
}

// The room the strip keeps at any width: its current window and "N more"
// (and "+" when it shows), as the last layout measured them.
float Workspace::StripDrawing::strip_room(const Workspace& w, const TermPane& pane,
                                          bool with_plus) {
  // Nothing is laid out here: the keys are built afresh and looked up among the widths already
  // measured.
  std::optional<size_t> active;
  bool badged = false;
  auto keys = window_keys(w, pane, active, badged);
  const StripState& st = w.strip.pane_bar(pane.id).strip_state;
  float gap = st.gap.value_or(4.f);
  auto width_of = [&](const std::string& k, float fallback) {
    auto it = st.widths.find(k);
    return it == st.widths.end() ? fallback : it->second;
  };
  // Before the first measure, with "+", a current window and others beside it, this gives 24, then
  // 4 + 120, then 4 + 72: 224 in all.
  float room = with_plus ? width_of(kNewWindowKey, 24.f) : 0.f;
  if (active) room += (room > 0 ? gap : 0.f) + width_of(keys[*active], 120.f);
  // A single window never needs "N more", so its room is counted from two windows on.
  if (keys.size() > 1) room += gap + width_of(kOverflowKey, 72.f);
  return room;
}

// The windows of a pane's session (UI mode): as many as fit, "N more" for
// the others, and "+" (in the bar's menu when the bar is too narrow).
Div Workspace::StripDrawing::window_strip(const Workspace& w, const TermPane& pane, bool with_plus,
                                          Workspace::Cx& cx) {
  // Decides the list with layout_strip, then adds the children in the order it recorded. Keys,
  // extras and the elements below have to stay in step, since the next frame matches its measures
  // to them by position.
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  BarReach to{weak, &face<StripWindow>};
  uint32_t id = pane.id;
  // Taken before layout_strip, which reads the newest measures into the same record, so this
  // minimum rests on the widths of the frame before.
  float min_width = strip_room(w, pane, with_plus);
  std::optional<size_t> active;
  bool badged = false;
  auto keys = window_keys(w, pane, active, badged);
  std::vector<std::string> extras;
  if (with_plus) extras.push_back(kNewWindowKey);
  // A reference into the strip's own records: layout_strip writes this pane's memory through it
  // although the workspace is const here.
  PaneBarLayout& laid = w.strip.pane_bar(id);
  // Agent badges change a tab's width without changing its key. While any window has one, hidden
  // windows are therefore measured on each frame and not just once.
  laid.strip_state.widths_follow_keys = !badged;
  auto visible = layout_strip(*laid.strip_bounds, laid.strip_state, keys, extras, active);
  if (laid.strip_state.needs_frame) cx.defer([](Workspace&, Workspace::Cx& c) { c.notify(); });
  auto hidden = unmarked_indices(visible, 0, keys.size());

  // Makes one window's tab, either shown or hidden for measuring; both go through the same code so
  // that a hidden tab measures as wide as it will be when shown.
  auto item = [&](size_t i, bool is_hidden) {
    const auto& win = pane.windows[i];
    int64_t index = win.index;
    Div el = div();
    el.id(fmt::format("pane-window-{}-{}", id, win.index))
        .flex_row()
        .flex_shrink_0()
        .items_center()
        .px_(rems(0.5f))
        .h(px(22))
        .rounded(4)
        .text_size(rems(0.75f))
        .whitespace_nowrap()
        .cursor(Cursor::Pointer)
        .text_color(win.active ? p.text : p.muted_text)
        .hover(StyleRefinement{.background = p.hover});
    if (win.active) el.bg(p.selection);
    if (is_hidden) el.invisible().absolute();
    // The index and the name are copied, because the window list may have been replaced by the
    // time of the click.
    el.on_click([to, id, index, name = win.name](const ClickEvent& e, EventContext& c) {
      // The window goes to the pane clicked; the keyboard stays where it
      // was. The first click selects the window; a second opens its rename.
      BarClickKind what = bar_click::Action{"goto-window", records::Json(index)};
      if (e.down.click_count >= 2) what = bar_click::RenameWindow{index, name};
      to.click({id, true, std::move(what)}, c.app);
    });
    window_tab_parts(w, pane, win, win.active ? p.text : p.muted_text, p, el);
    // Its close control, shown while the pointer is over the window.
    std::string group = fmt::format("pane-window-{}-{}", id, win.index);
    // The control is part of the tab even while it cannot be seen.
    Div close = div();
    close.id(fmt::format("pane-window-close-{}-{}", id, win.index))
        .ml(rems(0.25f))
        .px_(px(2))
        .rounded(3)
        .text_color(p.faint_text)
        .visible_on_group_hover(group)
        .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
        .on_mouse_down(MouseButton::Left,
                       [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
        .on_click(
            [to, id, window_id = win.id, name = win.name](const ClickEvent&, EventContext& c) {
              // Otherwise the click would also reach the tab, which would select the very window
              // being closed.
              c.stop_propagation();
              // Sent without taking the pane, so closing a window in another pane leaves the focus
              // where it is.
              to.click({id, false, bar_click::CloseWindow{window_id, name}}, c.app);
            })
        .child(text("\u2715"));
    el.group(std::move(group)).child(std::move(close));
    return el;
  };

  // Grows from 0 into the room the bar has left, but not below the minimum computed above, which
  // keeps the current window and the buttons in view.
  Div strip = div();
  strip.id(fmt::format("pane-windows-{}", id))
      .flex_row()
      .flex_1()
      .flex_basis(px(0))
      .w(px(0))
      .min_w(px(min_width))
      .items_center()
      .gap(rems(0.25f))
      .overflow_hidden()
      .track_bounds(laid.strip_bounds);
  for (size_t i : visible) strip.child(item(i, false));
  // Just the hidden windows that still need a width, not all of them; these are the entries
  // layout_strip recorded as out of flow.
  for (size_t i : laid.strip_state.measuring) strip.child(item(i, true));
  if (!hidden.empty()) {
    // One window list exists for all panes, so this button is lit only if the open list belongs to
    // its pane.
    bool listed = w.strip.window_list().open && w.strip.window_list().pane == id;
    Div more = div();
    more.id(fmt::format("pane-more-{}", id))
        .flex_row()
        .items_center()
        .gap(px(4))
        .flex_shrink_0()
        .px_(rems(0.5f))
        .rounded(6)
        .border(1)
        .border_color(p.border)
        .text_size(rems(0.75f))
        .text_color(listed ? p.text : p.muted_text)
        .whitespace_nowrap()
        .cursor(Cursor::Pointer)
        .hover(StyleRefinement{.background = p.hover})
        .track_bounds(laid.more_bounds)
        .tooltip([](Window&, App& app) { return kit::tooltip_text(app, "All windows"); })
        .on_click([weak, id](const ClickEvent&, EventContext& c) {
          weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
            // A click here closes this pane's list, opens it, or brings it over from another pane.
            self.strip.click_window_list(id);
            x.notify();
          });
        });
    // A hidden window whose agent waits for the user shows through.
    if (std::any_of(hidden.begin(), hidden.end(),
                    [&](size_t i) { return window_waits(w, pane, pane.windows[i].index); }))
      more.child(div().id(fmt::format("pane-more-waiting-{}", id)).child(dot(p.agent)));
    // Counts all hidden windows, whether or not they are being measured in this frame.
    more.child(text(fmt::format("{} more", hidden.size())))
        .child(div().text_color(p.faint_text).child(text("\u2304")));
    if (listed) more.bg(p.selection);
    stop_press(more);
    strip.child(std::move(more));
  }
  // Last, as the extras are last in the recorded children, and under the same condition that put
  // its key there.
  if (with_plus)
    strip.child(div()
                    .id(fmt::format("pane-new-window-{}", id))
                    .flex_shrink_0()
                    .px_(rems(0.5f))
                    .cursor(Cursor::Pointer)
                    .text_color(p.muted_text)
                    .hover(StyleRefinement{.background = p.hover})
                    .tooltip(theme::tip("New window (Ctrl+Shift+T)"))
                    .on_click([to, id](const ClickEvent&, EventContext& c) {
                      to.click({id, true, bar_click::Action{"new-window", std::nullopt}}, c.app);
                    })
                    .child(text("+")));
  return strip;
}

// Looks up the agents of the pane's machine and filters them by session. A local shell returns
// before any lookup, having no share to ask.
std::vector<const records::AgentPane*> session_agents(const Workspace& w, const TermPane& pane) {
  if (pane.local_shell) return {};
  return session_agents(w.strip_reads().machine_agents(machine_target_of(pane.target)), pane);
}

// Collects pointers in the order of the machine's list; they are good until that list changes. A
// null list, as for a machine with nothing known, gives an empty result.
std::vector<const records::AgentPane*> session_agents(const sidebar::AgentList* machine_agents,
                                                      const TermPane& pane) {
  std::vector<const records::AgentPane*> out;
  if (pane.local_shell || !machine_agents) return out;
  for (const auto& a : *machine_agents)
    if (a.session == pane.session) out.push_back(&a);
  return out;
}

// In classic mode a lone pane without agents gets no bar; a second pane or one agent is enough to
// bring it back.
bool pane_bar_shown(bool ui_mode, bool several, size_t agents) {
  return ui_mode || several || agents > 0;
}

// Without a title the label is just the agent and its pane, with no separator. The title is cut at
// a length from utf8_prefix, because substr counts bytes and could split a character.
std::string chat_agent_label(const records::AgentPane& agent) {
  std::string label = fmt::format("{} {}", agent.agent, agent.pane);
  if (!agent.title.empty())
    label += " \u00b7 " + agent.title.substr(0, base::utf8_prefix(agent.title, 24));
  return label;
}

// Finds the agent to show as busy, or null. The current window is the first active one; when none
// is active, the window of the first agent takes its place.
const records::AgentPane* working_agent(const std::vector<const records::AgentPane*>& agents,
                                        const std::vector<records::WindowInfo>& windows) {
  std::optional<int64_t> current;
  for (const auto& win : windows)
    if (win.active) {
      current = win.index;
      break;
    }
  if (!current && !agents.empty()) current = agents.front()->window;
  if (!current) return nullptr;
  // State "working" is not enough: an agent that has a prompt is passed over, and the search goes
  // on to other agents in the same window.
  for (const records::AgentPane* a : agents)
    if (a->window == *current && a->state == "working" && !a->prompt) return a;
  return nullptr;
}

namespace {

// What the parts of one pane bar share.
struct PaneBarCx {
  // The references point at locals of render_pane_bar, so this struct lives for one drawing only.
  // Handlers must copy what they need from it, as bar_chip copies `to` and the click.
  const Workspace& w;
  const TermPane& pane;
  PaneBarLayout& laid;
  Workspace::Cx& cx;
  const theme::Palette& p;
  BarReach to;
  uint32_t id = 0;
  // The right-hand group's fit is Icons: labels give way to their icons.
  bool icons = false;
  // The window's mode, and the pane whose bar menu is open.
  bool ui_mode = false;
  // Empty when no pane's menu is open.
  std::optional<uint32_t> pane_menu;
};

// Which pane of several this is: its machine and session. It keeps its
// words while the right-hand group can still shrink.
Div pane_bar_title(const PaneBarCx& b, const std::string& title, bool focused, BarFit fit) {
  // The title gives way in the menu fit alone: the zero minimum width and the truncation take
  // effect there, because at the other fits the row may not shrink. Its bounds are tracked for the
  // choice of fit.
  const theme::Palette& p = b.p;
  Div t = div();
  t.id(fmt::format("pane-title-{}", b.id))
      .flex_row()
      .items_center()
      .gap(px(6))
      .pr(px(8))
      .min_w(px(0))
      .text_size(rems(0.75f))
      .whitespace_nowrap()
      .text_color(focused ? p.text : p.muted_text)
      .track_bounds(b.laid.bar_fit.title)
      .child(dot(focused ? p.accent : p.faint_text))
      // Names from shares: shown as text, sanitised.
      .child(div().min_w(px(0)).truncate().child(text(sidebar::shown_name(title))));
  if (fit != BarFit::Menu) t.flex_shrink_0();
  return t;
}

// The dot of the current window's agent while it works.
Div working_agent_dot(const PaneBarCx& b, const records::AgentPane& busy) {
  // The 6 px dot sits centred in a fixed box of 14 px, so its neighbours do not move with the way
  // the dot is drawn.
  Div d = div();
  d.w(px(6)).h(px(6)).rounded(9999).flex_shrink_0();
  // The tooltip needs a subject, so an agent without a name is called "The agent".
  std::string who = busy.agent.empty() ? std::string("The agent") : busy.agent;
  Div turn = div();
  turn.id(fmt::format("pane-turn-{}", b.id))
      .flex_row()
      .flex_shrink_0()
      .w(px(14))
      .items_center()
      .justify_center()
      .tooltip(theme::tip(who + " is working"))
      .child(sidebar::agent_state_dot(d, theme::agent_state_color("working", b.cx.app()), true));
  return turn;
}

// Closes the pane's view; the session keeps running.
Div close_view_button(const PaneBarCx& b) {
  // Does not take the pane first: the close is sent with the pane's id, and focusing a view about
  // to go would be of no use.
  return bar_chip({.id = fmt::format("pane-close-view-{}", b.id),
                   .label = "\u00d7",
                   .text = b.p.faint_text,
                   .mark = true,
                   .hover_text = true,
                   .tip = "Close this view (the session keeps running)",
                   .click = PaneBarClick{b.id, false, bar_click::CloseView{}}},
                  b.p, b.to);
}

// Too narrow for the controls: one button lists them.
Div pane_menu_button(const PaneBarCx& b) {
  // An empty pane_menu equals no id, so the button is unlit when no menu is open.
  bool open = b.pane_menu == b.id;
  Div menu = bar_chip({.id = fmt::format("pane-menu-{}", b.id),
                       .label = "\u22ef",
                       .text = open ? b.p.text : b.p.muted_text,
                       .border = b.p.border,
                       .selected = open,
                       .keeps_hover = true,
                       .hover_text = true,
                       .tip = "The pane's controls",
                       .click = PaneBarClick{b.id, false, bar_click::ToggleMenu{}}},
                      b.p, b.to);
  // Records where the button is, so that what belongs to it can be placed or tested against it.
  menu.track_bounds(b.laid.menu_bounds);
  return menu;
}

// While the pane shows chat, one button per agent of a session of
// several: the one shown is selected.
Div chat_agent_pick(const PaneBarCx& b, const records::AgentPane& a, bool is_shown) {
  // Agent names and titles come from the share: shown as text.
  return bar_chip({.id = fmt::format("pane-chat-agent-{}-{}", b.id, a.id),
                   .label = b.icons ? fmt::format("{} {}", a.agent, a.pane) : chat_agent_label(a),
                   .text = is_shown ? b.p.text : b.p.muted_text,
                   .selected = is_shown,
                   .click = PaneBarClick{b.id, false, bar_click::ShowAgent{a.id}}},
                  b.p, b.to);
}

// Terminal or chat, where the session has an agent: the side not shown
// switches the pane; the one shown does nothing.
Div chat_switch(const PaneBarCx& b, bool shows_chat) {
  const theme::Palette& p = b.p;
  uint32_t id = b.id;
  // Makes one half of the switch. The halves have square corners, and the frame around them clips
  // them to its own rounded ones.
  auto side = [&](const char* name, const char* label, bool active_side) {
    BarChip seg{.id = fmt::format("pane-{}-{}", name, id),
                .label = label,
                .text = active_side ? p.text : p.muted_text,
                .pad = 8,
                .radius = 0,
                .selected = active_side,
                .tall = true};
    // The shown side keeps its click empty. Both sides send the same toggle, so a click on the
    // shown one would otherwise switch away from it.
    if (!active_side) seg.click = PaneBarClick{id, false, bar_click::SwitchChat{}};
    return bar_chip(std::move(seg), p, b.to);
  };
  Div sw = div();
  sw.id(fmt::format("pane-chat-switch-{}", id))
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .mx(px(4))
      .rounded(6)
      .border(1)
      .border_color(p.border)
      .overflow_hidden()
      .tooltip(theme::tip(theme::terminal_or_chat_tooltip(theme::kMacKeys)))
      .child(side("to-term", b.icons ? ">_" : "Terminal", !shows_chat))
      .child(side("to-chat", b.icons ? "\u2709" : "Chat", shows_chat));
  stop_press(sw);
  return sw;
}

// The zoomed chip of UI mode: a click shows all panes again.
Div unzoom_chip(const PaneBarCx& b) {
  // Sends the same "zoom" action as the zoom button, which works as a toggle, and takes the pane
  // first because the action names no pane.
  Div unzoom =
      bar_chip({.id = fmt::format("pane-unzoom-{}", b.id),
                .label = b.icons ? "Zoomed" : "Zoomed \u00b7 show all panes",
                .text = b.p.accent,
                .border = b.p.accent,
                .pad = 8,
                .radius = 6,
                .tall = true,
                .tip = theme::zoomed_pane_tooltip(theme::kMacKeys),
                .click = PaneBarClick{b.id, true, bar_click::Action{"zoom", std::nullopt}}},
               b.p, b.to);
  unzoom.mr(px(4));
  return unzoom;
}

// The session's agents, where the pane's machine keeps a graph: their
// count, lit while one hands work to another.
Div session_agents_button(const PaneBarCx& b, const records::GraphSummary* summary,
                          std::optional<int64_t> current) {
  // The summary is null when the graph has no entry for this session: the text is then faint and
  // without a number. With 3 nodes and no edges it reads "Agents 3" in the muted colour; one edge
  // turns text and border to the agent colour.
  const theme::Palette& p = b.p;
  return bar_chip(
      {.id = fmt::format("pane-graph-{}", b.id),
       .label = b.icons
                    ? (summary ? fmt::format("\u25c7 {}", summary->nodes) : std::string("\u25c7"))
                    : (summary ? fmt::format("\u25c7 Agents {}", summary->nodes)
                               : std::string("\u25c7 Agents")),
       .text = !summary              ? p.faint_text
               : summary->edges == 0 ? p.muted_text
                                     : p.agent,
       .border = summary && summary->edges != 0 ? p.agent : p.border,
       .tip = theme::agent_graph_tooltip(theme::kMacKeys),
       .click =
           PaneBarClick{b.id, false, bar_click::OpenGraph{b.pane.target, b.pane.session, current}}},
      p, b.to);
}

// The compose card for this pane.
Div compose_button(const PaneBarCx& b) {
  // Takes the pane as well as naming it in the click, so the card opens for the pane whose bar was
  // used.
  return bar_chip({.id = fmt::format("pane-compose-{}", b.id),
                   .label = b.icons ? "\u270e" : "\u270e Compose",
                   .text = b.p.muted_text,
                   .border = b.p.border,
                   .hover_text = true,
                   .tip = theme::compose_tooltip(theme::kMacKeys),
                   .click = PaneBarClick{b.id, true, bar_click::Compose{}}},
                  b.p, b.to);
}

// A pane's bar (a share pane's or a shell's) around its two groups; the
// focused one of several on the text colour at 8 % over the panel.
Div pane_bar_frame(uint32_t id, bool lit, const theme::Palette& p, Div left, Div right) {
  // The 8 % is taken of the text colour's own alpha, so a text colour that is already translucent
  // tints the bar less.
  Hsla bg = p.panel;
  if (lit) bg = blend_over(p.panel, p.text.alpha(p.text.a * 0.08f));
  Div bar = div();
  bar.id(fmt::format("pane-bar-{}", id))
      .flex_row()
      .items_center()
      .gap(px(8))
      .flex_shrink_0()
      .h(px(kPaneBarHeight))
      .px_(px(8))
      .bg(bg)
      .border_b(1)
      .border_color(p.border)
      .child(std::move(left))
      .child(std::move(right));
  return bar;
}

// The right-hand group at a fit that holds the controls: the agent picks
// and switch of chat, the zoomed chip, the agents, the split and zoom
// buttons of UI mode, Compose, open beside, and the view's close.
void pane_bar_controls(const PaneBarCx& b, Div& right,
                       const std::vector<const records::AgentPane*>& agents, bool several,
                       bool zoom_chip, const records::GraphSessionsReply* graphs,
                       const records::GraphSummary* summary, std::optional<int64_t> current) {
  // Fills the group in a fixed order. A control whose presence depends on state must also show in
  // the `controls` string of render_pane_bar, or the widths measured without it would go on being
  // used.
  const theme::Palette& p = b.p;
  const TermPane& pane = b.pane;
  bool shows_chat = pane.chat.has_value();
  // The chat is read only when the pane has one; otherwise the id stays empty, and the picks that
  // would compare against it are not drawn.
  std::string shown_agent = shows_chat ? pane.chat->read(b.cx.app()).pane() : std::string();
  // Pane actions from the bar carry a name and no argument.
  auto send = [](const char* action) { return bar_click::Action{action, std::nullopt}; };
  if (shows_chat && agents.size() > 1)
    for (const records::AgentPane* a : agents)
      right.child(chat_agent_pick(b, *a, a->id == shown_agent));
  if (!agents.empty()) right.child(chat_switch(b, shows_chat));
  if (zoom_chip) right.child(unzoom_chip(b));
  if (graphs) right.child(session_agents_button(b, summary, current));
  // These buttons act on the share's own panes and belong to UI mode, as does the divider after
  // them.
  if (b.ui_mode) {
    add_glyph_buttons(
        right, "pane",
        {{"split-right", "Split the pane right (Ctrl+Shift+D)", Glyph::SplitRight,
          send("split-right")},
         {"split-down", "Split the pane down (Ctrl+Shift+E)", Glyph::SplitDown, send("split-down")},
         {"zoom", "Zoom the pane, and back (Ctrl+Shift+Z)", Glyph::Zoom, send("zoom")}},
        p, b.to, b.id);
    right.child(div().w(px(1)).h(px(14)).mx(px(4)).bg(p.border));
  }
  right.child(compose_button(b));
  add_glyph_buttons(right, "pane",
                    {{"view-right", "Open this session beside, as another view (Ctrl+Alt+\\)",
                      Glyph::Beside, bar_click::ViewBeside{}}},
                    p, b.to, b.id);
  // Offered when the tab has another pane to fall back on; a lone view is closed through its tab.
  if (several) right.child(close_view_button(b));
}

}  // namespace

// Draws the bar of a share's pane, or nothing where none is due. The order matters: the strip's
// minimum room leads to the fit, the fit decides whether "+" stays in the strip, and both groups
// are then built for that fit.
std::optional<AnyElement> Workspace::StripDrawing::render_pane_bar(const Workspace& w,
                                                                   const TermPane& pane,
                                                                   Window& window,
                                                                   Workspace::Cx& cx) {
  const Tab* tab = w.tab_list().active_term_tab();
  bool several = tab && tab->panes.size() > 1;
  bool focused = tab && tab->focused == pane.id;
  auto agents = session_agents(w, pane);
  // Asked before anything is measured or recorded, so a pane without a bar leaves its layout
  // record alone.
  if (!pane_bar_shown(w.ui_mode, several, agents.size())) return std::nullopt;
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  uint32_t id = pane.id;

  // The window strip first: it tells the room it keeps, and the fit of
  // the right-hand group follows from it.
  float strip_min = w.ui_mode ? StripDrawing::strip_room(w, pane, true) : 0.f;
  // Stays empty for a single pane, which has no other to be told from and so draws no title.
  std::string title;
  if (several) {
    // This machine's name is the default, and a remote target replaces it with its own.
    std::string machine = w.machines().this_machine_name();
    if (const auto* r = std::get_if<RemoteTarget>(&pane.target)) machine = r->name;
    title = fmt::format("{} \u203a {}", machine, pane.session);
  }
  // Goes along with the agents button, so that the graph opens with the window in front; it is
  // empty if no window is active.
  std::optional<int64_t> current;
  for (const auto& win : pane.windows)
    if (win.active) {
      current = win.index;
      break;
    }
  // Null when no graph is known for the machine, which leaves the agents button out altogether; a
  // graph without this session still shows the button, without a count.
  const records::GraphSessionsReply* graphs = w.window_poll.machine_graph_of(pane.target);
  const records::GraphSummary* summary = nullptr;
  if (graphs)
    for (const auto& g : graphs->sessions)
      if (g.session == pane.session) summary = &g;
  bool shows_chat = pane.chat.has_value();
  bool zoom_chip = w.ui_mode && pane.zoomed;
  // What the right-hand group holds this frame, so that its widths are
  // measured again when that changes.
  std::string controls =
      fmt::format("{}:{}:{}:{}:{}:{}:{}", agents.size(), shows_chat, zoom_chip, graphs != nullptr,
                  summary ? std::to_string(summary->nodes) : std::string("-"), w.ui_mode, several);
  // The agent picks are as wide as their labels, so the labels are part of what is compared; a
  // renamed agent then counts as a change.
  if (shows_chat && agents.size() > 1)
    for (const records::AgentPane* a : agents) controls += ":" + chat_agent_label(*a);
  bool refit = false;
  PaneBarLayout& laid = w.strip.pane_bar(id);
  // The room passed in counts "+" whatever the outcome. Were it left out for the menu fit, the
  // choice would depend on its own result and could swing from frame to frame.
  BarFit fit = choose_bar_fit(laid.bar_fit, controls, strip_min, title, refit);
  // The fit may still move once new widths are measured, so another frame is asked for after this
  // one.
  if (refit) cx.defer([](Workspace&, Workspace::Cx& c) { c.notify(); });
  bool icons = fit == BarFit::Icons;
  std::optional<Div> strip;
  // In the menu fit "+" leaves the strip. In classic mode there is no strip, and the left side
  // holds the title at most.
  if (w.ui_mode) strip = StripDrawing::window_strip(w, pane, fit != BarFit::Menu, cx);

  PaneBarCx b{
      w, pane, laid, cx, p, {weak, &face<StripWindow>}, id, icons, w.ui_mode, w.strip.pane_menu()};

  Div left = div();
  // Takes the room the right-hand group leaves, starting from 0, and may shrink below the width of
  // its content.
  left.flex_row().items_center().gap(rems(0.25f)).flex_1().flex_basis(px(0)).min_w(px(0));
  if (several) left.child(pane_bar_title(b, title, focused, fit));
  if (strip) left.child(std::move(*strip));

  // The pane's own buttons, right of its windows.
  Div right = div();
  // This group does not shrink, so its tracked bounds give its natural width, which is what the
  // choice of fit has to know.
  right.flex_row().items_center().gap(px(2)).flex_shrink_0().track_bounds(laid.bar_fit.right);
  // Drawn ahead of the fit's branches, so a working agent shows even when the controls are folded
  // into the menu.
  if (const records::AgentPane* busy = working_agent(agents, pane.windows))
    right.child(working_agent_dot(b, *busy));
  if (fit == BarFit::Menu)
    right.child(pane_menu_button(b));
  else
    pane_bar_controls(b, right, agents, several, zoom_chip, graphs, summary, current);
  (void)window;
  // A pane alone in its tab is not lit, since there is nothing to tell it from.
  Div bar = pane_bar_frame(id, focused && several, p, std::move(left), std::move(right));
  bar.overflow_hidden().track_bounds(laid.bar_fit.bar);
  return AnyElement(std::move(bar));
}

std::optional<AnyElement> Workspace::StripDrawing::render_shell_bar(const Workspace& w,
                                                                    const TermPane& pane,
                                                                    Window& window,
                                                                    Workspace::Cx& cx) {
  const Tab* tab = w.tab_list().active_term_tab();
  bool several = false, focused = false;
  // The pane's own tab is looked up among all tabs, so the answer does not rest on which tab is
  // active.
  for (const auto& t : w.tab_list().all())
    for (const auto& x : t.panes)
      if (x.id == pane.id) {
        several = t.panes.size() > 1;
        focused = t.focused == pane.id;
      }
  // In classic mode a shell alone in its tab goes without a bar.
  if (!w.ui_mode && !several) return std::nullopt;
  (void)tab;
  (void)window;
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  uint32_t id = pane.id;
  const auto& session = pane.terminal.read(cx.app()).session();
  // An empty title is a valid input here: before a session exists the label is made from the SHELL
  // variable, which may itself be unset.
  std::string title = session ? terminal::terminal_title(session) : std::string();
  // The shell's own title, as its program set it: shown as text.
  std::string label = local_shell_label(title, std::getenv("SHELL"));

  Div left = div();
  left.flex_row().items_center().gap(px(6)).flex_1().min_w(px(0));
  // The dot tells the focused shell from the others, and is left out when there is just one.
  if (several)
    left.child(
        div().w(px(7)).h(px(7)).rounded(4).flex_shrink_0().bg(focused ? p.accent : p.faint_text));
  left.child(div().text_color(p.faint_text).flex_shrink_0().child(text(">_")))
      .child(div()
                 .id(fmt::format("shell-title-{}", id))
                 .flex_1()
                 .min_w(px(0))
                 .truncate()
                 .text_color(several && !focused ? p.muted_text : p.text)
                 .child(text(label)));

  // A split button on a shell that is not focused focuses it first, so the
  // new shell opens beside it.
  BarReach to{weak, &face<StripWindow>};
  // Names its pane and does not focus it first, like the close of a share's pane.
  Div close = bar_chip({.id = fmt::format("close-shell-{}", id),
                        .label = "\u00d7",
                        .text = p.faint_text,
                        .mark = true,
                        .tip = "Close this shell",
                        .click = PaneBarClick{id, false, bar_click::CloseShell{}}},
                       p, to);
  Div right = div();
  right.flex_row().items_center().gap(px(2)).flex_shrink_0();
  // The flag is the direction: false puts the new shell in a row beside this one, true in a column
  // below it.
  add_glyph_buttons(right, "shell",
                    {{"split-right", "A new shell to the right (Ctrl+Shift+D)", Glyph::SplitRight,
                      bar_click::ShellBeside{false}},
                     {"split-down", "A new shell below (Ctrl+Shift+E)", Glyph::SplitDown,
                      bar_click::ShellBeside{true}}},
                    p, to, id);
  right.child(std::move(close));
  Div bar = pane_bar_frame(id, focused && several, p, std::move(left), std::move(right));
  // Stretched to the pane's full width. Unlike the bar of a share's pane, its bounds are not
  // tracked, because its controls do not change with the room.
  bar.w_full();
  return AnyElement(std::move(bar));
}

// The frame that popups of a pane share. The caller works out the position, and the press is
// stopped so that a press on the card does not reach what lies under it.
Div pane_popup_card(const char* id, float left, float top, float width, const theme::Palette& p) {
  Div card = div();
  card.id(id)
      .absolute()
      .left(px(left))
      .top(px(top))
      .w(px(width))
      .p(px(4))
      .rounded(8)
      .border(1)
      .border_color(p.border)
      .bg(p.panel)
      .shadow(BoxShadow{rgba(0x0000001a), {0, 4}, 6, -4})
      .flex_col();
  stop_press(card);
  return card;
}

std::optional<AnyElement> Workspace::StripDrawing::render_window_list(const Workspace& w,
                                                                      Window& window, Cx& cx) {
  if (!w.strip.window_list().open) return std::nullopt;
  const Tab* tab = w.tab_list().active_term_tab();
  // Only panes of the active tab are searched. If the list's pane is not there, nothing is drawn,
  // although the list's state may still say open.
  const TermPane* pane = nullptr;
  if (tab)
    for (const auto& x : tab->panes)
      if (x.id == w.strip.window_list().pane) pane = &x;
  if (!pane) return std::nullopt;
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  uint32_t id = pane->id;
  // Under the button, kept 8 px inside the window.
  const ui::BoundsHandle& more_bounds = w.strip.pane_bar(id).more_bounds;
  const ui::Bounds& at = more_bounds->bounds;
  float width = 300, room = window.viewport().width;
  // In a viewport of 1000 px a button at 900 gives 692, so the card ends at 992. In one of 280 px
  // the inner value is negative and the left margin of 8 wins.
  float left = std::max(8.f, std::min(at.origin.x, room - 8 - width));
  // The offset of 26 px is counted from the button's top edge, which puts the card beneath it.
  Div card = pane_popup_card("pane-window-list", left, at.origin.y + 26, width, p);
  card.max_h(px(420))
      .overflow_y_scroll()
      .track_scroll(w.strip.list_scroll())
      // A press elsewhere closes it; one on its own "N more" is left to
      // that button's click, which closes it.
      .on_mouse_down_out([weak, more = more_bounds](const MouseDownEvent& e, EventContext& c) {
        // The handler holds the handle and not a copy of the bounds, so it tests against where the
        // button is at the time of the press.
        if (more->bounds.contains(e.position)) return;
        weak.update(c.app, [](Workspace& self, Workspace::Cx& x) {
          self.strip.close_window_list();
          x.notify();
        });
      });
  // The index column is as wide as its widest number (a digit is about
  // 8 px at this size), never wrapped.
  size_t digits = 1;
  // An index of 1234 has four digits and gives 34 px; a single digit would give 8.5 and is raised
  // to 16.
  for (const auto& win : pane->windows) digits = std::max(digits, std::to_string(win.index).size());
  const float index_width = std::max(16.f, 8.5f * static_cast<float>(digits));
  // Found by window keys, not by row number, so the highlight can be matched to the windows as
  // they are now.
  const std::optional<size_t> lit = w.strip.list_highlight_in(listed_window_keys(*pane));
  for (size_t i = 0; i < pane->windows.size(); ++i) {
    const auto& win = pane->windows[i];
    Div row = div();
    row.id(fmt::format("pane-window-list-item-{}-{}", id, win.index))
        .flex_row()
        .flex_shrink_0()
        .items_center()
        .gap(px(6))
        .h(px(28))
        .px_(px(8))
        .rounded(6)
        .text_size(rems(0.8125f))
        .cursor(Cursor::Pointer)
        .text_color(win.active ? p.text : p.muted_text)
        .on_click([weak, id, index = win.index](const ClickEvent&, EventContext& c) {
          weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
            // The click names the window by its index, copied when the row was built, so it does
            // not depend on the row's place in the list.
            self.tab_part.pick_listed_window(self, id, index, x);
          });
        })
        .child(sidebar::command_icon(win.icon, 13, win.active ? p.text : p.muted_text))
        .child(div()
                   .w(px(index_width))
                   .flex_shrink_0()
                   .whitespace_nowrap()
                   .text_color(p.faint_text)
                   .child(text(std::to_string(win.index))))
        // Window names come from the share: shown as text, sanitised.
        .child(div().flex_1().min_w(px(0)).truncate().child(
            text(sidebar::shown_name(win.name.empty() ? win.command : win.name))));
    // The same marks as in the bar; the "list-" prefix keeps their ids from clashing with those of
    // the bar's tabs.
    StripDrawing::window_marks(w, *pane, win, fmt::format("list-{}", id), p, row);
    // Set ahead of the keyboard's highlight, whose background then replaces the selection's where
    // both fall on one row.
    if (win.active)
      row.bg(p.selection);
    else
      row.hover(StyleRefinement{.background = p.hover});
    // The keyboard's row.
    if (lit == i) row.bg(p.hover).text_color(p.text).border(1).border_color(p.accent);
    card.child(std::move(row));
  }
  return AnyElement(std::move(card));
}

// Lists all tabs, the shown ones as well as the hidden ones, so a row's number is the tab's index
// and can be handed to activate and close as it is.
AnyElement Workspace::StripDrawing::render_tab_list(const Workspace& w, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  Div card = div();
  card.id("tab-list")
      .absolute()
      .top(px(36))
      .right(px(8))
      .w(px(340))
      .max_h(px(520))
      .overflow_y_scroll()
      .track_scroll(w.strip.list_scroll())
      .p(rems(0.25f))
      .rounded(8)
      .border(1)
      .border_color(p.border)
      .bg(p.panel)
      .flex_col()
      // A press of any button elsewhere closes it; one on "N more" is left
      // to that button's click.
      .on_mouse_down_out(
          [weak, button = w.strip.tab_list_button()](const MouseDownEvent& e, EventContext& c) {
            // If a press on the button closed the list here, the click that follows would find it
            // closed and open it again.
            if (button->bounds.contains(e.position)) return;
            weak.update(c.app, [](Workspace& self, Workspace::Cx& x) {
              self.strip.set_tab_list(false);
              x.notify();
            });
          });
  stop_press(card);
  for (size_t i = 0; i < w.tab_list().all().size(); ++i) {
    const Tab& tab = w.tab_list().all()[i];
    TabTitle title = tab_title(w, tab, cx.app());
    bool is_active = w.tab_list().active() == i;
    // As in the strip, the active tab is not marked as waiting.
    bool marked = !is_active && std::any_of(tab.panes.begin(), tab.panes.end(),
                                            [](const TermPane& x) { return x.marked; });
    // The slot is 7 px wide with or without a dot, so the titles line up whether or not the tab
    // has a machine.
    Div slot = div();
    slot.w(px(7)).flex_shrink_0();
    if (title.dot) slot.child(dot(p.machine_colors[title.dot_slot % p.machine_colors.size()]));
    Div row = div();
    row.id("tab-list-item-" + std::to_string(i))
        .group("tab-list-item")
        .flex_row()
        .items_center()
        .gap(rems(0.5f))
        .py(rems(0.25f))
        .px_(rems(0.5f))
        .rounded(6)
        .cursor(Cursor::Pointer)
        .on_click([weak, i](const ClickEvent&, EventContext& c) {
          weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
            self.tab_part.activate(self, i, x);
          });
        })
        .child(std::move(slot))
        .child(div()
                   .flex_1()
                   .min_w(px(0))
                   .text_size(rems(0.875f))
                   .text_color(is_active ? p.text : p.muted_text)
                   .child(text(sidebar::shown_name(title.text))));
    if (is_active) row.bg(p.selection);
    // The keyboard's row.
    if (w.strip.list_highlight() == i) row.bg(p.hover).border(1).border_color(p.accent);
    if (marked) row.child(dot(p.agent));
    Div close = div();
    close.id("tab-list-close-" + std::to_string(i))
        .px_(rems(0.25f))
        .text_size(rems(0.75f))
        .text_color(p.faint_text)
        // Shown while the pointer is over its row.
        .visible_on_group_hover("tab-list-item")
        .hover(StyleRefinement{.text_color = p.text})
        .cursor(Cursor::Pointer)
        .on_click([weak, i](const ClickEvent&, EventContext& c) {
          weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
            // Closing comes before the line that opens the list again, so whatever closing does to
            // the list's state, it ends open.
            self.tab_part.close(self, i, x);
            // The card stays open over the tabs left.
            self.strip.set_tab_list(true);
            x.notify();
          });
        })
        .child(text("\u2715"));
    stop_press(close);
    row.child(std::move(close));
    card.child(std::move(row));
  }
  return card;
}

// Handles a key for either list. The rows are given as labels to match typing and keys to hold the
// highlight by; `pick` gets the row number that was chosen.
bool Workspace::StripDrawing::keyed_rows(Workspace& w, const std::vector<std::string>& labels,
                                         const std::vector<std::string>& keys,
                                         std::optional<size_t> current, const ui::KeyDownEvent& e,
                                         const std::function<void(size_t)>& pick, Cx& cx) {
  std::optional<size_t> at = w.strip.list_highlight_in(keys);
  // With no highlight yet, the keys start from the current row and not from the top.
  if (!at) at = current;
  auto out = w.strip.list_keys().key(e, labels, at);
  switch (out.did) {
    case ui::ListKeys::Did::Nothing:
      // The key meant nothing to the list: false lets the caller offer it elsewhere, and no redraw
      // is asked for.
      return false;
    case ui::ListKeys::Did::Picked:
      // The row is checked against the labels before use, because pick goes on to index with it. A
      // pick without a valid row does nothing, but the key still counts as handled.
      if (out.highlight && *out.highlight < labels.size()) pick(*out.highlight);
      break;
    case ui::ListKeys::Did::Moved:
      // The keys are stored with the row so that a later lookup can find the same item again.
      w.strip.set_list_highlight(out.highlight, keys);
      break;
  }
  cx.notify();
  return true;
}

// Sends a key to the list that holds the keyboard, named by `holder`. False means that the key was
// not used.
bool Workspace::StripDrawing::list_key(Workspace& w, std::string_view holder,
                                       const ui::KeyDownEvent& e, Cx& cx) {
  if (holder == "pane-menu") return pane_menu_key(w, e, cx);
  if (holder == "tab-list") {
    std::vector<std::string> labels;
    // The labels are the titles the rows show, so typed text is compared with what the user reads.
    for (const Tab& tab : w.tab_list().all()) labels.push_back(tab_title(w, tab, cx.app()).text);
    return keyed_rows(
        w, labels, {}, w.tab_list().active(), e,
        [&](size_t i) {
          // The list is put away before the tab is activated, so activation starts with the list
          // already closed.
          w.strip.set_tab_list(false);
          w.tab_part.activate(w, i, cx);
        },
        cx);
  }
  if (holder == "window-list") {
    // The same search as in render_window_list, so keys work on the list exactly when its pane can
    // be drawn.
    const Tab* tab = w.tab_list().active_term_tab();
    const TermPane* pane = nullptr;
    if (tab)
      for (const auto& x : tab->panes)
        if (x.id == w.strip.window_list().pane) pane = &x;
    if (!pane) return false;
    std::vector<std::string> labels;
    std::optional<size_t> current;
    // Maps a row to its window's index, since the two can differ: with windows 1 and 4, row 1 is
    // window 4.
    std::vector<int64_t> indices;
    for (const auto& win : pane->windows) {
      // The size before the push is the number of the row about to be added.
      if (win.active) current = labels.size();
      labels.push_back(win.name.empty() ? win.command : win.name);
      indices.push_back(win.index);
    }
    // Copied out so that the callback does not read the id through the pane pointer while the pick
    // is changing the workspace.
    const uint32_t id = pane->id;
    return keyed_rows(
        w, labels, listed_window_keys(*pane), current, e,
        [&](size_t i) { w.tab_part.pick_listed_window(w, id, indices[i], cx); }, cx);
  }
  // A holder not named above is no list of the strip's, and its keys are left for others.
  return false;
}

}  // namespace desktop::workspace
