// The window's frame: the root with the window's actions, the title bar
// holding the tab strip, the active tab's split tree of panes (or the empty
// state), and the divider drags.
#include <fmt/format.h>

#include <cctype>

#include "desktop/chat/chat_view.h"
#include "desktop/chat/compose_view.h"
#include "desktop/settings/apply.h"
#include "desktop/sidebar/elements.h"
#include "desktop/status/status_bar.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/about.h"
#include "desktop/workspace/account_menu.h"
#include "desktop/workspace/card_panel.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/focused_run.h"
#include "desktop/workspace/key_holders.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/pane_roads.h"
#include "desktop/workspace/projects.h"
#include "desktop/workspace/sidebar_drawing.h"
#include "desktop/workspace/status_drawing.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_question.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/window_view_mode.h"
#include "desktop/workspace/workspace.h"
#include "quorvel/version.h"

namespace desktop::workspace {

namespace {

using namespace ui;
namespace ws = theme::workspace;

// Joins the indexes of the way down the split tree with dots, for element ids: {0, 2} gives "0.2"
// and a single {1} gives "1". The root split has an empty path and so an empty text, which makes
// its id in tab 0 "split-0-".
std::string path_text(const std::vector<size_t>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ".";
    out += std::to_string(path[i]);
  }
  return out;
}

// What the recursive drawing functions share during one draw. It holds references to render's
// arguments and locals, so no event handler may keep it: handlers take a weak handle to the
// workspace and copies of ids, indexes and paths instead. `tab` is a position in the tab list and
// holds good for this draw, not for a later press.
struct TreeCx {
  Workspace& w;
  Window& window;
  Workspace::Cx& cx;
  const theme::Palette& p;
  size_t tab;
};

}  // namespace

// The parts of the window's frame that read and change the record.
struct Workspace::FrameDrawing {
  static AnyElement render_leaf(TreeCx& t, uint32_t id);
  static AnyElement subagent_view(TreeCx& t, const TermPane& pane);
  static AnyElement render_split(TreeCx& t, const PaneSplit& split, std::vector<size_t>& path);
  static AnyElement render_node(TreeCx& t, const PaneTree& node, std::vector<size_t>& path);
  static void bind_actions(Div& root, const Workspace& self, Workspace::Cx& cx, Window* win);
  static AnyElement render_rename_card(const Workspace& w, Window& win, Workspace::Cx& cx);
  static AnyElement render_machine_rename_card(const Workspace& w, Window& win, Workspace::Cx& cx);
  static AnyElement render_qr_card(const Workspace& w, Workspace::Cx& cx);
};

// A subagent's conversation over the pane: the bar with the way back, the
// kind, the subagent's type and whose it is, then the read-only chat.
AnyElement Workspace::FrameDrawing::subagent_view(TreeCx& t, const TermPane& pane) {
  // Dereferenced unchecked: the caller draws this view for a pane whose subagent_chat is set.
  const SubagentChat& s = *pane.subagent_chat;
  // A nameless agent reads as "the agent" in both places the name is used, the way back ("← the
  // agent") and the note at the end of the bar ("in the agent · read only").
  std::string name = s.name.empty() ? "the agent" : s.name;
  // One test decides the colour of the whole bar: "teammate" gets the team colour, and whatever
  // other kind comes along falls to the subagent colour.
  Hsla kind = s.kind == "teammate" ? t.p.team : t.p.subagent;
  uint32_t id = pane.id;
  auto weak = t.cx.weak_entity();
  Div back = div();
  back.id(fmt::format("sub-back-{}", id))
      .px_(rems(0.5f))
      .py(rems(0.125f))
      .rounded(6)
      .border(1)
      .border_color(kind)
      .text_color(kind)
      .whitespace_nowrap()
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = t.p.hover})
      .child(text("\u2190 " + name))
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
      .on_click([weak, id](const ClickEvent&, EventContext& c) {
        // The press and the click are both stopped here, so that neither goes on to what lies
        // around the button. The pane is found again by its id when the click comes, as the
        // reference used for drawing does not last that long.
        c.stop_propagation();
        weak.update(c.app,
                    [&](Workspace& w, Workspace::Cx& x) { w.chat_part.close_subagent(w, id, x); });
      });
  std::string badge = s.kind;
  // The cast to unsigned char comes first because toupper is undefined for a negative char, which
  // a byte outside ASCII can be. The work goes byte by byte: "teammate" becomes "TEAMMATE".
  for (auto& ch : badge) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Div bar = div();
  bar.id(fmt::format("sub-bar-{}", id))
      .flex_row()
      .items_center()
      .gap(rems(0.5f))
      .px_(rems(0.75f))
      .py(rems(0.375f))
      .border_b(1)
      .border_color(t.p.border)
      .bg(kind.alpha(kind.a * 0.08f))
      .text_size(rems(0.75f))
      .child(std::move(back))
      .child(div()
                 .px_(rems(0.375f))
                 .rounded(4)
                 .border(1)
                 .border_color(kind)
                 .text_color(kind)
                 .text_size(px(10))
                 .child(text(badge)))
      .child(div()
                 .id(fmt::format("sub-title-{}", id))
                 .flex_1()
                 .min_w(px(0))
                 .truncate()
                 .text_color(t.p.text)
                 .child(text(s.title)))
      .child(div()
                 .whitespace_nowrap()
                 .text_color(t.p.muted_text)
                 .child(text(fmt::format("in {} \u00b7 read only", name))));
  // The bar keeps its own height and the chat takes what is left. The zero minimum height on the
  // column and on the chat's box lets a long conversation be cut to the pane instead of stretching
  // it.
  Div col = div();
  col.id(fmt::format("sub-chat-{}", id))
      .flex_col()
      .size_full()
      .min_h(px(0))
      .bg(t.p.background)
      .child(std::move(bar))
      .child(div().flex_1().min_h(px(0)).child(t.window.render_view(s.view)));
  return col;
}

// Draws one pane: its bar, then a body in which the content lies at the bottom and veil, flash,
// agents chart and drop mark are laid over it in the order they are added. The layout tree holds
// only pane ids, so the pane is looked up among the tab's panes. An id without a pane gives an
// empty box that still fills its share of the split, so the neighbours keep their places.
AnyElement Workspace::FrameDrawing::render_leaf(TreeCx& t, uint32_t id) {
  Tab& tab = t.w.tab_list().all()[t.tab];
  // Points into the tab's own vector, so nothing on the way to the end of this function may add or
  // remove panes of the tab.
  TermPane* pane = nullptr;
  for (auto& p : tab.panes)
    if (p.id == id) pane = &p;
  Div box = div();
  box.id(fmt::format("pane-{}", id)).flex_col().size_full().min_w(px(0)).min_h(px(0));
  if (!pane) return box;
  // A pane gets one of two bars, by whether it is a local shell. Both renderers may return
  // nothing, and the body then fills the whole box.
  if (!pane->local_shell)
    if (auto bar = StripDrawing::render_pane_bar(t.w, *pane, t.window, t.cx))
      box.child(std::move(*bar));
  if (pane->local_shell)
    if (auto bar = StripDrawing::render_shell_bar(t.w, *pane, t.window, t.cx))
      box.child(std::move(*bar));
  // Read for the veil below: a tab with a single pane is not dimmed, even if its focused id does
  // not match that pane.
  bool several = tab.panes.size() > 1;
  bool focused = tab.focused == id;
  auto weak = t.cx.weak_entity();
  Div body = div();
  // Positioned relative so that the absolute layers added below measure themselves against this
  // body and leave the bar above it uncovered. The content is chosen by rank: a subagent's
  // conversation hides the pane's chat, and the chat hides the terminal. Closing the subagent view
  // thus brings back the chat if the pane has one, else the terminal.
  body.id(fmt::format("pane-body-{}", id))
      .relative_pos()
      .flex_1()
      .min_h(px(0))
      .min_w(px(0))
      .overflow_hidden()
      .child(pane->subagent_chat ? subagent_view(t, *pane)
             : pane->chat        ? t.window.render_view(*pane->chat)
                                 : t.window.render_view(pane->terminal))
      // A session or window row of the sidebar dragged over the pane opens
      // beside it on the nearest side.
      .on_drag_over<sidebar::SessionDrag>(
          [weak, id](const DragOverEvent<sidebar::SessionDrag>& e, EventContext& ecx) {
            // Drag events come with each small movement of the pointer. Both calls tell whether
            // the mark has changed, and a redraw is asked for only then, so that moving about
            // within the same side costs no frame. The side is worked out from the pointer's place
            // within the body's size.
            weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) {
              bool changed = e.left ? w.window_sidebar.drag_left_pane(id)
                                    : w.window_sidebar.drag_over_pane(
                                          id, sidebar::drop_side_in(e.position, e.size));
              if (changed) c.notify();
            });
          })
      .on_drop<sidebar::SessionDrag>([weak, id](const sidebar::SessionDrag& d, EventContext& ecx) {
        weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) {
          // The side is fetched before the view is opened and handed on with the pane's id, so the
          // new view lands where the mark was shown. The dragged row supplies the machine, session
          // and window.
          auto side = w.window_sidebar.take_drop(id);
          w.tab_part.open_view_beside(w, id, saved_target_of(d.machine), d.session, d.window, side,
                                      c);
        });
      });
  // Needs all three: a second pane in the tab, the focus elsewhere, and the setting turned on. The
  // veil is the background colour at 35 percent, so the content shows through it.
  if (several && !focused && settings::settings(t.cx.app()).dim_inactive)
    body.child(div()
                   .id(fmt::format("pane-dim-{}", id))
                   .absolute()
                   .inset(px(0))
                   .bg(t.p.background.alpha(0.35f)));
  // Added after the veil, so a pane that is both inactive and flashing shows the accent tint on
  // top of the dimming.
  if (t.w.tab_list().flashing() == id)
    body.child(div()
                   .id(fmt::format("pane-flash-{}", id))
                   .absolute()
                   .inset(px(0))
                   .bg(t.p.accent.alpha(0.08f)));
  // Who works for whom in the pane's window, over its content and over the
  // veil of an inactive pane, so that its header and rows take the press.
  WorkspaceTabHost host(t.w, t.cx);
  if (auto chart = t.w.view_tabs.agents_chart_of(host, *pane)) body.child(std::move(*chart));
  const auto& drop = t.w.window_sidebar.drop_indicator();
  // The indicator belongs to the window, not to a pane, and names one pane id with a side. Since
  // every pane asks, the mark appears in the one whose id matches.
  if (drop && drop->first == id) {
    Div half = div();
    half.id(fmt::format("pane-drop-{}", id))
        .absolute()
        .border(2)
        .border_color(t.p.accent)
        .bg(t.p.accent.alpha(0.16f))
        .flex()
        .items_center()
        .justify_center()
        .text_color(t.p.text)
        .child(text("Open here"));
    // Each case pins three edges to the body and sets the remaining dimension to half. Over a body
    // 800 px wide and 600 px high, Left gives a band 400 by 600 at the left edge, and Bottom one
    // of 800 by 300 at the lower edge.
    switch (drop->second) {
      case sidebar::DropSide::Left:
        half.top(px(0)).bottom(px(0)).left(px(0)).w(relative(0.5f));
        break;
      case sidebar::DropSide::Right:
        half.top(px(0)).bottom(px(0)).right(px(0)).w(relative(0.5f));
        break;
      case sidebar::DropSide::Top:
        half.left(px(0)).right(px(0)).top(px(0)).h(relative(0.5f));
        break;
      case sidebar::DropSide::Bottom:
        half.left(px(0)).right(px(0)).bottom(px(0)).h(relative(0.5f));
        break;
    }
    body.child(std::move(half));
  }
  // Moved in last, once the layers are on it: a child added to `body` after this line would be
  // lost.
  box.child(std::move(body));
  return box;
}

// Draws a split as a flex row or column of its kids with a divider between neighbours, and goes
// down through render_node. `path` is one vector shared by the whole descent. On entry it holds
// the way to this split, and on return it must hold the same again, because ids, bounds keys and
// divider drags are built from it.
AnyElement Workspace::FrameDrawing::render_split(TreeCx& t, const PaneSplit& split,
                                                 std::vector<size_t>& path) {
  // The bounds are kept in the strip under tab index and path, outside the elements, which are
  // built anew for each draw. Tracking them on the box gives later code the size that this split
  // really got on screen.
  std::string key = split_key(t.tab, path);
  const BoundsHandle& bounds = t.w.strip.split_bounds(key);
  Div box = div();
  box.id(fmt::format("split-{}-{}", t.tab, path_text(path)))
      .flex()
      .size_full()
      .min_w(px(0))
      .min_h(px(0))
      .track_bounds(bounds);
  if (split.column)
    box.flex_col();
  else
    box.flex_row();
  auto weak = t.cx.weak_entity();
  // Copied out of `t`, which is gone by the time a divider is pressed.
  size_t tab = t.tab;
  for (size_t i = 0; i < split.kids.size(); ++i) {
    // Dividers stand before every kid but the first, so three kids have two. The divider drawn at
    // i lies between kids i - 1 and i.
    if (i > 0) {
      Div divider = div();
      bool column = split.column;
      divider.id(fmt::format("divider-{}-{}-{}", t.tab, path_text(path), i))
          .flex_shrink_0()
          .bg(t.p.border)
          .cursor(column ? Cursor::ResizeRow : Cursor::ResizeColumn)
          .on_mouse_down(MouseButton::Left,
                         [weak, tab, path, i, column](const MouseDownEvent& e, EventContext& ecx) {
                           ecx.stop_propagation();
                           weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) {
                             // The press may come after the tabs or the layout have changed since
                             // this frame. The tab index is checked against the present list and
                             // the split looked up again by its path. If either is gone, no drag
                             // starts. `path` is captured by value, as the vector itself changes
                             // during the descent and ends with render.
                             if (tab >= w.tab_list().all().size()) return;
                             const PaneSplit* s = split_at(w.tab_list().all()[tab].layout, path);
                             if (!s) return;
                             // The drag starts from the sizes in the layout at the moment of the
                             // press. It records the kid before the divider (the divider at i = 2
                             // stores 1) and the pointer's coordinate along the split: y where
                             // kids are stacked, x where they stand side by side.
                             w.strip.start_divider_drag(DividerDrag{
                                 tab, path, i - 1, s->sizes, column ? e.position.y : e.position.x});
                             c.notify();
                           });
                         });
      // The thickness is fixed at 4 px across the split, and the divider does not shrink, so it
      // can still be grabbed when the kids are squeezed.
      if (column)
        divider.h(px(4)).w_full();
      else
        divider.w(px(4)).h_full();
      box.child(std::move(divider));
    }
    // The share is a fraction of the split's full length and leaves the dividers out, so the kids
    // must be able to shrink. With two shares of 0.5 in a row 1000 px wide, the bases and the
    // divider come to 1004 px, and each kid gives up 2 px and ends at 498. The zero minimum sizes
    // let a kid go below the size of its content.
    float share = split_kid_basis(split.sizes, i, split.kids.size());
    // While kid i is drawn the path names that kid: the second kid of the root's first kid has {0,
    // 1}. The pop after the call restores it. A way out of the loop between the two would give the
    // later siblings wrong ids and drag paths.
    path.push_back(i);
    box.child(div()
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(relative(share))
                  .min_w(px(0))
                  .min_h(px(0))
                  .overflow_hidden()
                  .child(render_node(t, split.kids[i], path)));
    path.pop_back();
  }
  return box;
}

// The recursion ends at a leaf, which needs just its id; the path matters to splits alone. What is
// not a leaf is taken to be a split, and std::get throws if it is neither.
AnyElement Workspace::FrameDrawing::render_node(TreeCx& t, const PaneTree& node,
                                                std::vector<size_t>& path) {
  if (const auto* leaf = std::get_if<PaneLeaf>(&node.v)) return render_leaf(t, leaf->id);
  return render_split(t, std::get<PaneSplit>(node.v), path);
}

namespace {

// Text for a window with nothing to show in its content area. A share still being looked for, or
// one that stopped, explains itself; the other states, a found share among them, get the hint to
// pick a session.
std::string empty_text(const LocalShareState& s) {
  if (const auto* l = std::get_if<ShareLooking>(&s)) return l->text;
  if (const auto* st = std::get_if<ShareStopped>(&s)) return st->reason;
  return "Pick a session on the left, or make a new one.";
}

// The sidebar edge released: its width is saved.
void end_sidebar_resize(WindowSidebar& side, Workspace::Cx& cx) {
  // Reached from two places: the release of the button, and a pointer movement that arrives with
  // the button already up. Without a width to save, the settings are left alone, but the window is
  // redrawn either way.
  if (auto width = side.end_resize())
    settings::update_settings(cx.app(), [&](core::Settings& s) { s.sidebar_width = *width; });
  cx.notify();
}

// Ties an action type to a function on the workspace. A is named by the caller and F is deduced.
// The action itself is not passed on, so actions that carry data, such as OpenVaultAt and
// RevealMachine, are bound with on_action directly. `f` is kept by value in a handler that is not
// mutable, so it must be callable as const.
template <class A, class F>
void bind_action(Div& root, WeakEntity<Workspace> weak, F f) {
  root.on_action<A>([weak, f](const A&, EventContext& ecx) {
    weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) { f(w, c); });
  });
}

}  // namespace

// Runs at each draw on a fresh root, so an action bound under a condition comes and goes with the
// state seen at that draw. Handlers must therefore look up tabs and panes again when they run,
// instead of keeping what was focused while binding.
void Workspace::FrameDrawing::bind_actions(Div& root, const Workspace& self, Workspace::Cx& cx,
                                           Window* win) {
  auto weak = cx.weak_entity();
  using C = Workspace::Cx;
  // The flag sets the direction of the split: false puts the new pane to the right, true below.
  bind_action<ws::SplitViewRight>(
      root, weak, [](Workspace& w, C& c) { w.tab_part.split_pane(w, false, {}, c); });
  bind_action<ws::SplitViewDown>(root, weak,
                                 [](Workspace& w, C& c) { w.tab_part.split_pane(w, true, {}, c); });
  bind_action<ws::NextView>(root, weak, [](Workspace& w, C& c) { w.tab_part.cycle_pane(w, 1, c); });
  bind_action<ws::PrevView>(root, weak,
                            [](Workspace& w, C& c) { w.tab_part.cycle_pane(w, -1, c); });
  bind_action<ws::EqualizeViews>(root, weak,
                                 [](Workspace& w, C& c) { w.tab_part.equalize_views(w, c); });
  bind_action<ws::NextTab>(root, weak, [](Workspace& w, C& c) { w.tab_part.step(w, 1, c); });
  bind_action<ws::PrevTab>(root, weak, [](Workspace& w, C& c) { w.tab_part.step(w, -1, c); });
  bind_action<ws::MoveTabLeft>(root, weak, [](Workspace& w, C& c) {
    // The test for a tab greater than 0 comes before the subtraction, so the first tab stays where
    // it is and the index does not go below zero.
    if (auto a = w.tab_list().active(); a && *a > 0) w.tab_part.move(w, *a, *a - 1, c);
  });
  bind_action<ws::MoveTabRight>(root, weak, [](Workspace& w, C& c) {
    // Written as a sum: with three tabs and the last one active, 2 + 1 < 3 fails and nothing
    // moves.
    if (auto a = w.tab_list().active(); a && *a + 1 < w.tab_list().all().size())
      w.tab_part.move(w, *a, *a + 1, c);
  });
  bind_action<ws::CloseTab>(root, weak, [](Workspace& w, C& c) {
    // The closing calls below dereference the active index, so the case of no tab must leave here
    // first.
    if (!w.tab_list().active()) return;
    // Null when the active tab holds a view instead of terminals. Such a tab closes whole, as does
    // a terminal tab with a single pane. With two panes or more the focused pane goes and the tab
    // stays.
    Tab* t = w.tab_list().active_term_tab();
    // A focused local shell ends, whatever else the tab holds, asking first
    // while programs still run in it.
    if (TermPane* p = w.focused_pane(); p && p->local_shell)
      w.pane_part.close_local_shell(w, p->id, c);
    else if (!t || t->panes.size() < 2)
      w.tab_part.close(w, *w.tab_list().active(), c);
    else
      w.tab_part.close_active_tab_pane(w, w.focused_pane()->id, c);
  });
  bind_action<ws::CloseWindow>(root, weak,
                               [](Workspace& w, C& c) { w.files_part.close_window(w, c); });
  // Project files: opening while qv can do them, saving while the focused
  // pane's agents belong to a run.
  if (!projects_unavailable_reason(cx.app()))
    bind_action<ws::OpenProject>(root, weak,
                                 [](Workspace& w, C& c) { w.window_projects.open_prompt(c); });
  // The agents looked through are those of this machine, so a run on another machine does not
  // bring these actions. Saving and archiving share the one condition.
  if (run_of_focused_pane(self.tab_list(), self.agent_lists.map().agents_of(
                                               sidebar::MachineTarget::this_machine()))) {
    // The flag tells the two actions apart: false offers to save the project, true to archive it.
    bind_action<ws::SaveProject>(
        root, weak, [](Workspace& w, C& c) { w.window_projects.offer_save(w, false, c); });
    bind_action<ws::ArchiveProject>(
        root, weak, [](Workspace& w, C& c) { w.window_projects.offer_save(w, true, c); });
  }
  bind_action<ws::ClosePane>(root, weak, [](Workspace& w, C& c) {
    w.pane_part.pane_action(w, PaneAction::ClosePane, 0, c);
  });
  bind_action<ws::ReopenTab>(root, weak, [](Workspace& w, C& c) { w.files_part.reopen_tab(w, c); });
  // An action of the view tabs' part, with this window as its host.
  auto tabs_road = [](auto f) {
    // Turns a function on the view tabs into one that bind_action accepts. The host is built
    // inside the call because `w` and `c` last only for that update; one made while binding would
    // be left with dead references.
    return [f](Workspace& w, C& c) {
      WorkspaceTabHost host(w, c);
      f(w.view_tabs, host);
    };
  };
  bind_action<ws::OpenSettings>(
      root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) { v.open_settings(h); }));
  // The documents of the focused pane's machine, else of this one.
  bind_action<ws::ShowDocs>(root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) {
                              const TermPane* p = h.focused_pane();
                              // A local shell counts as this machine, just as no focused pane
                              // does.
                              v.show_docs(
                                  h, p && !p->local_shell ? p->target : SavedTarget{LocalTarget{}});
                            }));
  bind_action<ws::OpenVault>(
      root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) { v.choose_vault_folder(h); }));
  root.on_action<ws::OpenVaultAt>([weak, tabs_road](const ws::OpenVaultAt& a, EventContext& ecx) {
    std::string folder = a.folder.string();
    // Bound by hand because the folder comes with the action. It is copied into a string first,
    // and the inner function refers to that string during the update.
    weak.update(ecx.app, tabs_road([&](ViewTabs& v, ViewTabsHost& h) { v.open_vault(h, folder); }));
  });
  bind_action<ws::NewSession>(root, weak, [](Workspace& w, C& c) {
    // The focused machine comes first; with none, the session is made on this machine.
    auto focused = w.tab_list().focused_target();
    w.pane_part.new_session(w, focused ? focused->first : SavedTarget{LocalTarget{}}, c);
  });
  bind_action<ws::NewShell>(root, weak, [](Workspace& w, C& c) { w.pane_part.new_shell(w, c); });
  bind_action<ws::CheckForUpdates>(root, weak,
                                   [](Workspace& w, C& c) { w.updates.check(true, c); });
  // Packs a pane action and its number into a function for bind_action. Both are captured by
  // value, as the function outlives this one. The number matters to Goto; the other bindings leave
  // it at 0.
  auto road = [](PaneAction a, size_t n = 0) {
    return [a, n](Workspace& w, C& c) { w.pane_part.pane_action(w, a, n, c); };
  };
  using PA = PaneAction;
  bind_action<ws::NextWindow>(root, weak, road(PA::NextWindow));
  bind_action<ws::PrevWindow>(root, weak, road(PA::PrevWindow));
  bind_action<ws::NewWindow>(root, weak, road(PA::NewWindow));
  bind_action<ws::SplitRight>(root, weak, road(PA::SplitRight));
  bind_action<ws::SplitDown>(root, weak, road(PA::SplitDown));
  bind_action<ws::Zoom>(root, weak, road(PA::Zoom));
  // The action's name counts from one and the argument from zero: Goto1 passes 0, Goto9 passes 8.
  bind_action<ws::Goto1>(root, weak, road(PA::Goto, 0));
  bind_action<ws::Goto2>(root, weak, road(PA::Goto, 1));
  bind_action<ws::Goto3>(root, weak, road(PA::Goto, 2));
  bind_action<ws::Goto4>(root, weak, road(PA::Goto, 3));
  bind_action<ws::Goto5>(root, weak, road(PA::Goto, 4));
  bind_action<ws::Goto6>(root, weak, road(PA::Goto, 5));
  bind_action<ws::Goto7>(root, weak, road(PA::Goto, 6));
  bind_action<ws::Goto8>(root, weak, road(PA::Goto, 7));
  bind_action<ws::Goto9>(root, weak, road(PA::Goto, 8));
  bind_action<ws::NextPane>(root, weak, road(PA::NextPane));
  bind_action<ws::PrevPane>(root, weak, road(PA::PrevPane));
  bind_action<ws::PaneLeft>(root, weak, road(PA::PaneLeft));
  bind_action<ws::PaneRight>(root, weak, road(PA::PaneRight));
  bind_action<ws::PaneUp>(root, weak, road(PA::PaneUp));
  bind_action<ws::PaneDown>(root, weak, road(PA::PaneDown));
  bind_action<ws::ResizeLeft>(root, weak, road(PA::ResizeLeft));
  bind_action<ws::ResizeRight>(root, weak, road(PA::ResizeRight));
  bind_action<ws::ResizeUp>(root, weak, road(PA::ResizeUp));
  bind_action<ws::ResizeDown>(root, weak, road(PA::ResizeDown));
  bind_action<ws::RenameWindow>(root, weak, road(PA::RenameWindow));
  // The sidebar's state is the setting, saved when it changes.
  bind_action<ws::ToggleSidebar>(root, weak, [](Workspace& w, C& c) {
    // Where it gives way to the terminal, the toggle shows it for this
    // window over that, and hides it again; the setting stays.
    if (WindowSidebar::gives_way(settings::settings(c.app()), w.window_sidebar.window_width()))
      w.window_sidebar.toggle_shown_anyway();
    else
      settings::update_settings(c.app(),
                                [](core::Settings& s) { s.sidebar_open = !s.sidebar_open; });
    // Needed for both branches: toggle_shown_anyway is given no context with which to ask for a
    // redraw itself.
    c.notify();
  });
  bind_action<ws::ToggleChat>(root, weak,
                              [](Workspace& w, C& c) { w.chat_part.toggle_focused(w, c); });
  bind_action<ws::Compose>(root, weak, [](Workspace& w, C& c) {
    w.cards.compose().open(w, c, std::nullopt, std::nullopt);
  });
  bind_action<ws::ShowChanges>(root, weak,
                               tabs_road([](ViewTabs& v, ViewTabsHost& h) { v.show_changes(h); }));
  // The focused session's agents, narrowed to its active window when one
  // is known; every session of the focused pane's machine (else this one).
  bind_action<ws::ShowAgentGraph>(root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) {
                                    const TermPane* p = h.focused_pane();
                                    // Without a pane, or in a local shell, there is no session
                                    // whose agents could be shown, so the action does nothing.
                                    // ShowAllAgents below falls back to this machine instead.
                                    if (!p || p->local_shell) return;
                                    std::optional<int64_t> window;
                                    // `window` stays empty when no window is marked active, and
                                    // the graph is then opened without narrowing. Should several
                                    // be marked, the last one counts.
                                    for (const auto& win : p->windows)
                                      if (win.active) window = win.index;
                                    v.open_graph_tab(h, p->target, p->session, window);
                                  }));
  bind_action<ws::ShowAllAgents>(
      root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) {
        const TermPane* p = h.focused_pane();
        v.open_view_tab(
            h, kinds::Graph{p && !p->local_shell ? p->target : SavedTarget{LocalTarget{}}, ""});
      }));
  bind_action<ws::OpenShortcuts>(
      root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) { v.open_shortcuts(h); }));
  // The focused pane's machine, else this one.
  bind_action<ws::ShowMetrics>(root, weak, [](Workspace& w, C& c) {
    auto focused = w.tab_list().focused_target();
    WorkspaceTabHost host(w, c);
    w.view_tabs.open_view_tab(
        host, kinds::Metrics{focused ? focused->first : SavedTarget{LocalTarget{}}});
  });
  root.on_action<ws::RevealMachine>([weak](const ws::RevealMachine& a, EventContext& ecx) {
    // The workspace is not used: what is revealed is kept for the application, and the notify
    // redraws this window so that its drawing can follow.
    weak.update(ecx.app, [&](Workspace&, Workspace::Cx& c) {
      reveal_machine(c.app(), a.key);
      c.notify();
    });
  });
  bind_action<ws::ShowWhatsNew>(
      root, weak, tabs_road([](ViewTabs& v, ViewTabsHost& h) { v.open_whats_new(h); }));
  bind_action<ws::SignIn>(root, weak, [](Workspace& w, C& c) { w.account.start_sign_in(c); });
  // After this update: the merge changes other windows' workspaces too.
  root.on_action<ws::MergeWindows>([](const ws::MergeWindows&, EventContext& ecx) {
    ecx.app.defer([](App& a) { WindowFiles::merge_windows(a, &face<FilesWindow>); });
  });
  bind_action<ws::ShowQr>(root, weak,
                          [](Workspace& w, C& c) { w.cards.show_this_machine_qr(w, c); });
  bind_action<ws::About>(root, weak, [](Workspace& w, C& c) {
    // Null in every state but a found share. The box still opens then, with the multiplexer's
    // version and the host name left empty.
    const auto* found = std::get_if<ShareFound>(&w.share_part.state());
    std::string mux = found ? found->share.version.mux : std::string();
    std::string host = found ? found->share.version.hostname : std::string();
    // The answer is not used.
    ask_user(
        w.live_window(c.app()), about_prompt(QUORVEL_VERSION, mux, host), [](Workspace&, C&) {}, c);
  });
  bind_action<ws::SignOut>(root, weak, [](Workspace& w, C& c) { w.account.ask_sign_out(w, c); });
  bind_action<ws::ToggleMode>(root, weak, [](Workspace& w, C& c) {
    // Flipped before the rest, since the calls below take the workspace and should find the new
    // mode in it. The setting gets a copy of the new value instead of being flipped itself, so a
    // window whose mode differed from the setting still saves what it shows.
    w.ui_mode = !w.ui_mode;
    // The choice is the setting, so the next window starts in it too.
    settings::update_settings(c.app(), [on = w.ui_mode](core::Settings& s) { s.ui_mode = on; });
    w.view_modes.tell(w);
    w.refresh_tab_windows(c);
    w.window_poll.refresh_pane_layout(w, c);
    c.notify();
  });
  // These three act on the window alone and need no workspace update, so they hold the window's
  // pointer directly.
  root.on_action<ws::Minimize>([win](const ws::Minimize&, EventContext&) { win->minimize(); })
      .on_action<ws::ZoomWindow>([win](const ws::ZoomWindow&, EventContext&) { win->zoom(); })
      .on_action<ws::FullScreen>(
          [win](const ws::FullScreen&, EventContext&) { win->toggle_fullscreen(); });
}

namespace {

// A rounded button whose click runs `f` inside a workspace update. It asks for no redraw of its
// own: a function that changes what is drawn has to see to that, while one like the copy button's
// has no need to.
Div pill(std::string id, std::string label, Hsla bg, Hsla fg,
         std::function<void(Workspace&, Workspace::Cx&)> f, WeakEntity<Workspace> weak) {
  Div b = div();
  b.id(std::move(id))
      .px_(px(12))
      .py(px(5))
      .rounded(12)
      .bg(bg)
      .text_color(fg)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .on_click([weak, f](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) { f(w, c); });
      })
      .child(text(std::move(label)));
  return b;
}

// The card in the middle of a darkened backdrop whose press calls `close`.
AnyElement on_backdrop(std::string id, Div card, ui::WeakEntity<Workspace> weak,
                       void (*close)(Workspace&, Workspace::Cx&)) {
  // The card passed in must stop the presses made inside it, as card_panel does. Otherwise a press
  // on its field or buttons would travel on to this backdrop and close it. `close` is a plain
  // function pointer, so lambdas without captures fit.
  return div()
      .id(std::move(id))
      .absolute()
      .inset(px(0))
      .flex()
      .items_center()
      .justify_center()
      .bg(rgba(0x00000073))
      .on_mouse_down(MouseButton::Left,
                     [weak, close](const MouseDownEvent&, EventContext& ecx) {
                       weak.update(ecx.app,
                                   [close](Workspace& x, Workspace::Cx& c) { close(x, c); });
                     })
      .child(std::move(card));
}

}  // namespace

namespace {

using CardAct = void (*)(Workspace&, Workspace::Cx&);

// What a rename card says and does: the window's and the machine's differ
// only here.
struct RenameCardKind {
  // Views, not copies: the text must outlive the card's drawing. The kinds below are static and
  // use string literals, which do.
  std::string_view title, note;
  // Function pointers instead of std::function let a kind be a constexpr object; the workspace
  // comes in as an argument when they are called.
  CardAct close, save;
  CardAct use_host;  // the machine's hostname again; none for a window
};

// A rename card on its backdrop: its title and note, the name's field, the
// share's refusal as text, and its buttons; a press on the backdrop cancels.
template <class Card>
AnyElement rename_card(const Card& card, const RenameCardKind& kind, Window& win,
                       Workspace::Cx& cx) {
  // Written once for two card types. A Card has to offer three members: an `input` view, an
  // `error` that may be empty, and a `saving` flag.
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  Div box = card_panel("rename-card", 380, p);
  box.child(div()
                .id("rename-title")
                .text_size(rems(1))
                .text_color(p.text)
                .child(text(std::string(kind.title))))
      .child(
          div().text_size(rems(0.75f)).text_color(p.muted_text).child(text(std::string(kind.note))))
      .child(div().id("rename-input").child(win.render_view(card.input)));
  // The card stays open with the typed name still in its field while the refusal is shown, so the
  // name can be corrected and sent again.
  if (card.error)
    box.child(div()
                  .id("rename-error")
                  .text_size(rems(0.75f))
                  .text_color(p.error)
                  .child(text(*card.error)));
  // The hostname button exists only for a kind with a use_host function; the null check keeps a
  // null pointer from being bound to a click. Cancel uses the same function as the backdrop, so
  // both ways out behave alike.
  box.child(div()
                .flex_row()
                .justify(Justify::End)
                .gap(rems(0.5f))
                .when(kind.use_host != nullptr,
                      [&](Div& row) {
                        row.child(pill("rename-host", "Use hostname", p.hover, p.text,
                                       kind.use_host, weak));
                      })
                .child(pill("rename-cancel", "Cancel", p.hover, p.text, kind.close, weak))
                .child(pill("rename-save", card.saving ? "Saving\u2026" : "Save", p.accent,
                            p.background, kind.save, weak)));
  return on_backdrop("rename-backdrop", std::move(box), weak, kind.close);
}

}  // namespace

// The tmux window's name.
AnyElement Workspace::FrameDrawing::render_rename_card(const Workspace& w, Window& win,
                                                       Workspace::Cx& cx) {
  // The lambdas capture nothing and so turn into the function pointers the kind asks for. The
  // nullptr at the end leaves the hostname button out.
  static constexpr RenameCardKind kWindow{
      "Rename window",
      "The tmux window's name: every client of the session sees it, the phone too.",
      [](Workspace& x, Workspace::Cx& c) { x.cards.close_rename_card(x, c); },
      [](Workspace& x, Workspace::Cx& c) { x.cards.submit_rename(x, c); },
      nullptr,
  };
  // The card is dereferenced without a check: render comes here only while there is one. The same
  // holds for the machine's card below.
  return rename_card(*w.cards.rename(), kWindow, win, cx);
}

// The machine's name on the account, or its hostname again.
AnyElement Workspace::FrameDrawing::render_machine_rename_card(const Workspace& w, Window& win,
                                                               Workspace::Cx& cx) {
  // Save and "Use hostname" end in the same submit; the flag is false for the typed name and true
  // for going back to the hostname.
  static constexpr RenameCardKind kMachine{
      "Rename machine",
      "Its name on your account: every machine of it shows this name.",
      [](Workspace& x, Workspace::Cx& c) { x.cards.close_machine_rename(x, c); },
      [](Workspace& x, Workspace::Cx& c) { x.cards.submit_machine_rename(x, false, c); },
      [](Workspace& x, Workspace::Cx& c) { x.cards.submit_machine_rename(x, true, c); },
  };
  return rename_card(*w.cards.machine_rename(), kMachine, win, cx);
}

// The phone card on its backdrop. Without a code it holds the title, the
// hint and Close; with one, the code on white, its link, who may use it,
// Copy link and Close. A press on the backdrop closes it.
AnyElement Workspace::FrameDrawing::render_qr_card(const Workspace& w, Workspace::Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  const QrCard& card = *w.cards.qr();
  Div box = card_panel("qr-card", 360, p);
  // Machine names come from the account: shown as text.
  box.items_center().child(div()
                               .id("qr-title")
                               .text_size(rems(1))
                               .text_color(p.text)
                               .child(text(fmt::format("Open {} on your phone", card.machine))));
  // Built once for both forms of the card and moved into the one that is drawn. The form without a
  // code returns right after its move, so the button is not moved twice.
  auto close = pill(
      "qr-close", "Close", p.hover, p.text,
      [](Workspace& x, Workspace::Cx& c) { x.cards.close_qr(c); }, weak);
  // Either a missing link or a symbol of width 0 leads to the short form. Past this block the link
  // can be dereferenced and the symbol has modules to draw.
  if (!card.link || card.qr.width == 0) {
    // The card's width, so that the words wrap inside it.
    box.child(div()
                  .id("qr-hint")
                  .w_full()
                  .text_size(rems(0.875f))
                  .text_color(p.muted_text)
                  .child(text(card.hint)))
        .child(std::move(close));
    return on_backdrop("qr-backdrop", std::move(box), weak,
                       [](Workspace& x, Workspace::Cx& c) { x.cards.close_qr(c); });
  }
  // Two light modules around the symbol, as scanners want a quiet zone.
  QrSymbol symbol = card.qr;
  // The painter runs when the frame is painted, after this function has returned, so it owns a
  // copy of the symbol instead of referring to the card.
  auto code = ui::canvas([symbol](const Bounds& b, ui::PaintContext& pc) {
    // Two modules on each side add four. A symbol 25 modules wide makes 29, which in the 232 px
    // square gives modules of 8 px, with the first one 16 px in from the left and top. Taking the
    // smaller dimension keeps the modules square. Only dark modules are painted; the light ones
    // are the white box behind.
    int side = symbol.width + 4;
    float m = std::min(b.size.width, b.size.height) / float(side);
    for (int r = 0; r < symbol.width; ++r)
      for (int c = 0; c < symbol.width; ++c)
        if (symbol.dark(r, c))
          pc.fill_rect(Bounds{{b.origin.x + (c + 2) * m, b.origin.y + (r + 2) * m}, {m, m}},
                       ui::black());
  });
  box.child(div()
                .id("qr-scan")
                .text_size(rems(0.75f))
                .text_color(p.muted_text)
                .child(text("Scan with the Quorvel app, or the phone's camera.")))
      .child(div()
                 .id("qr-code")
                 .p(rems(0.75f))
                 .rounded(8)
                 .bg(ui::white())
                 .child(div().id("qr-image").w(px(232)).h(px(232)).child(std::move(code))))
      .child(div()
                 .id("qr-link")
                 .w_full()
                 .text_size(rems(0.75f))
                 .text_color(p.faint_text)
                 .overflow_hidden()
                 .truncate()
                 .child(text(*card.link)));
  // Exactly one of the two notes is drawn, so they can share an id. The difference matters to the
  // person holding the card: signed in, the link still asks for the account; otherwise the code
  // itself opens the shell, hence the warning colour.
  if (card.signed_in)
    box.child(div()
                  .id("qr-note")
                  .text_size(rems(0.75f))
                  .text_color(p.muted_text)
                  .child(text("The phone signs in with this account to open it; there is no key "
                              "in the code.")));
  else
    box.child(div()
                  .id("qr-note")
                  .text_size(rems(0.75f))
                  .text_color(p.warning_text)
                  .child(text("Anyone with this code gets this machine's shell. Show it only to "
                              "your own phone.")));
  if (!card.stable_link.empty())
    box.child(div()
                  .id("qr-stable")
                  .w_full()
                  .text_size(rems(0.75f))
                  .text_color(p.muted_text)
                  .child(text(fmt::format("Signed in on the phone? {} opens it too, and stays the "
                                          "same.",
                                          card.stable_link))));
  box.child(div()
                .flex_row()
                .gap(rems(0.5f))
                .child(pill(
                    "qr-copy", "Copy link", p.hover, p.text,
                    [](Workspace& x, Workspace::Cx&) {
                      // The link is read from the card present at the click, not from the one
                      // drawn, as that card may have closed or changed in between. With no card or
                      // no link, the clipboard keeps what it had.
                      if (const QrCard* q = x.cards.qr(); q && q->link)
                        ui::write_clipboard(*q->link);
                    },
                    weak))
                .child(std::move(close)));
  return on_backdrop("qr-backdrop", std::move(box), weak,
                     [](Workspace& x, Workspace::Cx& c) { x.cards.close_qr(c); });
}

// The shared look of the cards. Stopping the left press here is what lets a card sit inside a
// backdrop that closes on a press: a press within the panel ends at the panel.
Div card_panel(std::string id, float width, const theme::Palette& p) {
  Div box = div();
  box.id(std::move(id))
      .w(px(width))
      .p(rems(1.25f))
      .rounded(12)
      .border(1)
      .border_color(p.border)
      .bg(p.panel)
      .shadow(BoxShadow{rgba(0x0000001a), {0, 10}, 15, -3})
      .shadow(BoxShadow{rgba(0x0000001a), {0, 4}, 6, -4})
      .flex_col()
      .gap(rems(0.75f))
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); });
  return box;
}

// Builds the whole window for one frame. State that drawing depends on is settled first: the
// account, the chats, the sidebar's size. Then come the root with its handlers, the title bar, the
// body and the status bar, and after them lists, menus and cards, each over the ones added before.
// Last it decides whether the keyboard belongs to a pane. Changes that must not happen in the
// middle of drawing are deferred until this update is over.
AnyElement Workspace::render(Window& win, Cx& cx) {
  // Pulsing dots: the next frame 50 ms after this one while a dot pulsed
  // in the last 150 ms (this frame's dots are drawn before the look). At
  // rest nothing is looked at.
  pulse_check = cx.timer(std::chrono::milliseconds(50), [](Workspace&, Cx& c) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // If a dot was drawn at 1000 ms and this runs at 1050, the difference of 50 asks for another
    // frame, and that frame sets the timer anew. With no dot drawn lately there is no redraw from
    // here and so no further timer: the chain ends by itself.
    if (now - sidebar::last_pulse_ms() <= 150) c.notify();
  });
  // The menus follow the account as the last window drawn knows it.
  publish_account_state(cx.app(),
                        account_menu_state(account, found_share(), machines().this_machine_name()));
  // The panes follow the chat-mode set before any of them is drawn.
  chat_part.sync(*this, win, cx);
  theme::Palette p = theme::app_palette(cx.app());
  const kit::Theme& th = kit::theme(cx.app());
  auto weak = cx.weak_entity();
  // Told before anything asks for the sidebar's width: the shown_width calls further down pass
  // just the settings, and the window's size is known to the sidebar from here.
  window_sidebar.lay_out_in(settings::settings(cx.app()), win.viewport().width,
                            win.viewport().height);
  Div root = div();
  root.id("workspace")
      .key_context("Workspace")
      .size_full()
      .flex_col()
      .relative_pos()
      .bg(p.background)
      .text_color(p.text)
      .font_family(th.font_family)
      .text_size(px(th.font_size))
      .on_mouse_move_anywhere([weak](const MouseMoveEvent& e, EventContext& ecx) {
        weak.update(ecx.app, [&](Workspace& w, Cx& c) {
          // Watched on the root, not on the divider, since the pointer soon leaves a strip 4 px
          // wide. The state of the button goes along, so the drag can notice a release that came
          // without an event.
          if (w.strip.divider_drag()) w.tab_part.drag_divider(w, e.position, e.left_pressed, c);
          if (w.window_sidebar.resizing()) {
            // The edge follows the pointer within 180-480 px; only the
            // release writes the setting.
            w.window_sidebar.drag_edge_to(e.position.x);
            // A release outside the window may not be reported. A movement with the button up then
            // ends the resize, so the edge does not go on following a free pointer.
            if (!e.left_pressed) end_sidebar_resize(w.window_sidebar, c);
            c.notify();
          }
        });
      })
      .on_mouse_up_anywhere([weak](const MouseUpEvent& e, EventContext& ecx) {
        // Releasing another button in the middle of a drag leaves the drag running.
        if (e.button != MouseButton::Left) return;
        weak.update(ecx.app, [&](Workspace& w, Cx& c) {
          if (w.strip.divider_drag()) w.tab_part.end_divider_drag(w, c);
          if (w.window_sidebar.resizing()) end_sidebar_resize(w.window_sidebar, c);
        });
      });
  if (const auto& drag = strip.divider_drag()) {
    const auto& tabs = tab_list().all();
    // The drag remembers its split by tab index and path, and either may have gone since it began.
    // The index is checked before it is used, and split_at may still find nothing.
    const PaneSplit* s =
        drag->tab < tabs.size() ? split_at(tabs[drag->tab].layout, drag->path) : nullptr;
    // Set on the root so that the resize cursor stays while the pointer is off the divider. A
    // split that can no longer be found gets the cursor for columns.
    root.cursor(s && s->column ? Cursor::ResizeRow : Cursor::ResizeColumn);
  }
  // A list, menu or card that is open takes the keys before anything
  // under it sees them.
  root.capture_key_down([weak](const KeyDownEvent& e, EventContext& ecx) {
    weak.update(ecx.app, [&](Workspace& w, Cx& c) {
      // Only a key that was taken is stopped; the others go on to whatever has the keyboard.
      if (KeyHolders::hold_key(w, e, ecx.window, c)) ecx.stop_propagation();
    });
  });
  FrameDrawing::bind_actions(root, *this, cx, &win);
  // The bars of the panes that closed are forgotten.
  std::set<uint32_t> live;
  // Gathered from all tabs, not just the active one, or the panes of tabs in the background would
  // lose their bars' state at every draw.
  for (const Tab& t : tab_list().all())
    for (const TermPane& pane : t.panes) live.insert(pane.id);
  strip.keep_pane_bars(live);
  root.child(kit::title_bar(win, "title-bar", 36, StripDrawing::render_tab_strip(*this, win, cx)));

  // Which pane holds the keyboard: the tab follows the user's clicks.
  if (tab_part.follow_keyboard(win, cx.app())) cx.defer([](Workspace& w, Cx&) { w.save_tabs(); });

  WorkspaceTabHost host(*this, cx);
  // Comes before the content is chosen and drawn below, so that the active tab's view is drawn as
  // this call leaves it.
  view_tabs.show_active_content(host);
  Div content = div();
  content.id("workspace-content").flex_1().min_h(px(0)).min_w(px(0)).flex();
  // Three cases in order: a terminal tab draws its split tree, a tab with content of its own draws
  // that, and the rest, including a tab without content, gets the text.
  if (Tab* t = tab_list().active_term_tab()) {
    // The active index can be dereferenced because a terminal tab was just found to be active. The
    // descent starts with an empty path, which stands for the root of the layout.
    TreeCx tc{*this, win, cx, p, *tab_list().active()};
    std::vector<size_t> path;
    content.child(FrameDrawing::render_node(tc, t->layout, path));
  } else if (const Tab* a = tab_list().active_tab(); a && a->content) {
    content.child(a->content->render(win));
  } else {
    content.items_center()
        .justify_center()
        .bg(p.background)
        .child(div()
                   .id("empty-state")
                   .max_w(px(520))
                   .text_size(rems(0.875f))
                   .text_color(p.muted_text)
                   .child(text(empty_text(share_part.state()))));
  }
  // This box carries the workspace's own focus handle, the one compared near the end of render to
  // tell that no pane or field holds the keyboard.
  root.child(
      div()
          .id("workspace-body")
          .flex_1()
          .min_h(px(0))
          .flex_row()
          .track_focus(focus_handle)
          .when(window_sidebar.shown_width(settings::settings(cx.app())).has_value(),
                [&](Div& d) { d.child(SidebarDrawing::render_window_sidebar(*this, cx)); })
          .child(div()
                     .flex_col()
                     .flex_1()
                     .min_w(px(0))
                     .child(std::move(content))
                     .when(tab_list().active_term_tab() != nullptr, [&](Div& d) {
                       // The board gets the width left beside the sidebar: 1280 px with a sidebar
                       // of 240 leaves 1040. A hidden sidebar has no width and counts as 0.
                       float width =
                           win.viewport().width -
                           window_sidebar.shown_width(settings::settings(cx.app())).value_or(0.f);
                       if (auto board = view_tabs.render_ci(host, width))
                         d.child(std::move(*board));
                     })));
  // The focused pane's machine along the window's bottom edge.
  root.child(status::render_status_bar(StatusDrawing::input(*this, cx), p));

  // From here on the order is the stacking order, as a later child of the root covers an earlier
  // one. Moving one of these lines changes which card is on top when two are open.
  if (strip.tab_list_open()) root.child(StripDrawing::render_tab_list(*this, cx));
  if (auto list = StripDrawing::render_window_list(*this, win, cx)) root.child(std::move(*list));
  if (auto menu = StripDrawing::render_pane_menu(*this, win, cx)) root.child(std::move(*menu));
  // The upgrade card under the rename card: one that arrives while a
  // rename is typed leaves it the keyboard, and on top.
  if (cards.upgrade()) root.child(upgrades.render_card(cards, win, cx));
  if (cards.rename()) root.child(FrameDrawing::render_rename_card(*this, win, cx));
  if (cards.qr()) root.child(FrameDrawing::render_qr_card(*this, cx));
  if (cards.restore()) root.child(cards.render_restore(cx));
  if (const auto& card = cards.compose().card()) {
    // A press on the backdrop closes the card, keeping the draft.
    auto compose = card->view;
    // This card is not made by card_panel, so the inner box stops presses itself; without that, a
    // click into the text would close it. The backdrop's handler holds a weak handle to the
    // compose view and so does not keep the view alive.
    root.child(
        div()
            .id("compose-backdrop")
            .absolute()
            .inset(px(0))
            .flex()
            .items_center()
            .justify_center()
            .bg(rgba(0x00000073))
            .on_mouse_down(MouseButton::Left,
                           [weak = compose.downgrade()](const MouseDownEvent&, EventContext& ecx) {
                             weak.update(ecx.app, [](chat::ComposeView& v,
                                                     chat::ComposeView::Cx& c) { v.close(c); });
                           })
            .child(div()
                       .track_focus(cards.compose().focus())
                       .on_mouse_down(
                           MouseButton::Left,
                           [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
                       .child(win.render_view(compose))));
  }
  // Added after the upgrade and compose cards, so the name being typed stays in sight above them.
  if (cards.machine_rename()) root.child(FrameDrawing::render_machine_rename_card(*this, win, cx));
  if (auto card = window_projects.render_card(*this, cx)) root.child(std::move(*card));
  if (cards.info()) {
    // A message over the content; OK takes it away.
    root.child(div()
                   .id("info-card")
                   .absolute()
                   .top(px(56))
                   .left(px(0))
                   .right(px(0))
                   .flex_row()
                   .justify_center()
                   .child(div()
                              .flex_row()
                              .items_center()
                              .gap(px(12))
                              .px_(px(16))
                              .py(px(10))
                              .rounded(6)
                              .border(1)
                              .border_color(p.border)
                              .bg(p.sidebar)
                              .child(text(*cards.info()))
                              .child(div()
                                         .id("info-card-ok")
                                         .px_(px(10))
                                         .py(px(4))
                                         .rounded(4)
                                         .bg(p.accent)
                                         .cursor(Cursor::Pointer)
                                         .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                           weak.update(ecx.app, [](Workspace& w, Cx& c) {
                                             // dismiss_info is given no context, so the redraw
                                             // that makes the message disappear is asked for here.
                                             w.cards.dismiss_info();
                                             c.notify();
                                           });
                                         })
                                         .child(text("OK")))));
  }

  // The keyboard goes to the active tab's pane when nothing (or only the
  // window itself) holds it.
  auto focused = win.focused();
  // A project card's keyboard goes back to the pane once the card is gone.
  bool on_root = !focused || *focused == focus_handle.id() ||
                 (!window_projects.card() && *focused == window_projects.focus().id());
  // False while a field, a card or another pane has the focus, so drawing does not pull the
  // keyboard away from someone typing. The project card's handle counts as free once the card is
  // gone, as nothing on screen answers to it any more.
  if (on_root) {
    if (TermPane* pane = focused_pane()) {
      auto h = pane->terminal.read(cx.app()).focus_handle();
      Window* w = &win;
      // The handle is fetched now and focused after this update, when the tree being built here is
      // complete.
      cx.defer([w, h](Workspace&, Cx&) { w->focus(h); });
    } else if (auto h = tab_list().active_tab() && tab_list().active_tab()->content
                            ? tab_list().active_tab()->content->idle_focus(cx.app())
                            : std::nullopt) {
      Window* w = &win;
      // A tab with its own content may name a place for the idle keyboard. If it names none, the
      // next branch is tried.
      cx.defer([w, h = *h](Workspace&, Cx&) { w->focus(h); });
    } else if (!focused) {
      // Last resort, for a window with neither a pane nor a willing view: the workspace's own
      // handle is focused so that keys still reach the actions bound on the root. If that handle
      // has the focus already, nothing is done.
      Window* w = &win;
      auto h = focus_handle;
      cx.defer([w, h](Workspace&, Cx&) { w->focus(h); });
    }
  }
  return root;
}

}  // namespace desktop::workspace
