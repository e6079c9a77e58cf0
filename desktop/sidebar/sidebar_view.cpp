/*
 * Builds the sidebar's element tree from a SidebarModel and keeps no state of its own between
 * frames. render_sidebar passes the model, the actions and the palette down in a ViewCx; machines,
 * sessions and windows nest inside the scrolling list, while the account, the skills card and
 * Settings stand below it. Presses and hovers go out through SidebarActions, and what they change,
 * such as the open menu or the hovered row, is read back from the model on a later call. Handlers
 * run after the build, so they capture copies of keys and names.
 */
#include "desktop/sidebar/sidebar_view.h"

#include <fmt/format.h>

#include "desktop/sidebar/elements.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/sidebar/row_budget.h"
#include "desktop/sidebar/view_parts.h"

namespace desktop::sidebar {

using namespace ui;

namespace view {

// A menu panel drawn above everything, closed by a press outside it.
AnyElement menu_panel(ViewCx& v, std::string id, Point offset, std::vector<Div> items) {
  // A left press inside the panel stops here, so what lies behind it does not get it. A press
  // outside calls close_menus, the same call for the machine, window and account menus, so the
  // panel need not know which one it is.
  Div panel = div();
  panel.id(std::move(id))
      .flex_col()
      .min_w(px(180))
      .py(rems(0.25f))
      .rounded(6)
      .border(1)
      .border_color(v.p.border)
      .bg(v.p.panel)
      .shadow(BoxShadow{rgba(0x00000033), {0, 4}, 12, 0})
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
      .on_mouse_down_out([a = v.a](const MouseDownEvent&, EventContext& c) { a->close_menus(c); });
  // menu_highlight is an index into `items` as the caller pushed them, so an entry left out shifts
  // the ones after it: in a machine menu without Rename, index 0 is the version line. An empty
  // highlight equals no index, and then no row is marked.
  for (size_t i = 0; i < items.size(); ++i) {
    // The keyboard's row.
    if (v.m.menu_highlight == i) items[i].bg(v.p.hover).border(1).border_color(v.p.accent);
    panel.child(std::move(items[i]));
  }
  // The panel gets its own rem size, chosen so that an item's 0.875 rem text comes out at the
  // model's font size: 16 / 0.875 is 18.29 px, and 0.875 of that is 16 again.
  return deferred(std::move(panel)).offset(offset).rem_size(v.m.font_size / 0.875f);
}

// Gives an entry its looks only. The caller adds the action with on_press before moving the entry
// into its list; the version line and "Nothing to do here" are pushed without one.
Div menu_item(ViewCx& v, std::string id, std::string label, Hsla color) {
  Div d = div();
  d.id(std::move(id))
      .px_(rems(0.75f))
      .py(rems(0.375f))
      .text_size(rems(0.875f))
      .text_color(color)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .hover(StyleRefinement{.background = v.p.hover})
      .child(text(std::move(label)));
  return d;
}

}  // namespace view

namespace {

using namespace view;

// The folder of a session (or a window of it) in this machine's vault;
// none on another machine, without the index or outside the vault.
std::optional<std::string> vault_folder(ViewCx& v, const MachineTarget& machine,
                                        const std::string& session,
                                        std::optional<std::string_view> window) {
  // The vault root and its folders in the model are this machine's, so a session of the same name
  // on another machine must not be looked up in them.
  if (!machine.local || !v.m.vault_dirs) return std::nullopt;
  auto folder = session_vault_path(v.m.vault_root, *v.m.vault_dirs, session, window);
  // An empty path counts as no folder, so a returned value is never empty and callers need to test
  // only whether there is one.
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

// `share_running` matters for this machine alone, where it decides on the QR button;
// other_machines passes true. The fold and rename handlers capture the whole MachineData by value,
// because the actions take it and the click comes after the build, when the reference `m` need no
// longer hold.
Div machine_header(ViewCx& v, const MachineData& m, bool share_running) {
  const auto& p = v.p;
  std::string part = machine_id_part(m.target);
  Div row = div();
  row.id(m.target.local ? std::string("machine-local") : "machine-" + m.target.slug)
      .flex_row()
      .items_center()
      .gap(px(6))
      .px_(px(8))
      .py(px(5))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = theme::surface_tint(p, 2)})
      .on_click([a = v.a, m](const ClickEvent& e, EventContext& c) {
        // Only the left button folds: the right one has its own handler below, and opening the
        // menu must not fold the machine as well.
        if (e.down.button == MouseButton::Left) a->toggle_machine_fold(m, c);
      })
      .on_mouse_down(MouseButton::Right,
                     [a = v.a, t = m.target](const MouseDownEvent&, EventContext& c) {
                       c.stop_propagation();
                       a->open_machine_menu(t, c);
                     });
  row.child(div().text_color(p.muted_text).w(px(10)).child(text(m.folded ? "\u25b8" : "\u25be")));
  Hsla tint = m.online ? m.color : p.muted_text;
  row.child(div()
                .id(fmt::format("os-side-{}", part))
                .flex_shrink_0()
                .tooltip([name = os_display_name(m.os)](Window&, App&) -> AnyElement {
                  return div().px_(px(6)).py(px(3)).child(text(name));
                })
                .child(os_icon_element(os_icon_id(m.os), tint)));
  row.child(div()
                .id(fmt::format("machine-name-{}", part))
                .flex_1()
                .min_w(px(0))
                .truncate()
                .text_size(rems(1))
                .font_weight(700)
                .text_color(m.online ? p.text : p.muted_text)
                .child(text(shown_name(m.name))));
  if (!m.state_label.empty())
    row.child(div()
                  .id(fmt::format("machine-state-{}", part))
                  .text_size(rems(0.75f))
                  .text_color(p.muted_text)
                  .child(text(m.state_label)));
  if (m.qv_badge) {
    // The badge is display text until its `click` says otherwise. Its background is its own colour
    // at half the alpha, so the border, drawn at full alpha, still stands out against it.
    const auto& b = *m.qv_badge;
    Div pill = div();
    pill.id(fmt::format("upg-{}", m.target.local ? std::string("local") : m.target.slug))
        .flex_shrink_0()
        .px_(px(6))
        .py(px(1))
        .rounded(8)
        .border(1)
        .border_color(b.color)
        .bg(Hsla{b.color.h, b.color.s, b.color.l, b.color.a * 0.5f})
        .text_size(rems(0.6875f))
        .text_color(p.text)
        .whitespace_nowrap()
        .tooltip(tip(b.tooltip))
        .child(text(b.label));
    using Click = MachineData::QvBadge::Click;
    if (b.click != Click::None) {
      pill.cursor(Cursor::Pointer);
      // Click::None was ruled out above, so one bool is enough to tell the two remaining kinds
      // apart: Start begins the update, and anything else is Dismiss. A new kind in the enum would
      // land in the dismiss branch.
      on_press(pill, v.a,
               [t = m.target, start = b.click == Click::Start](SidebarActions& a, EventContext& c) {
                 if (start)
                   a.start_qv_upgrade(t, c);
                 else
                   a.dismiss_qv_upgrade(t, c);
               });
    }
    row.child(std::move(pill));
  }
  // Another machine keeps its QR button whatever its state, online or not; this machine has one
  // only while its share runs.
  if (m.target.local ? share_running : true) {
    Div qr = side_button(m.target.local ? std::string("qr") : "qr-" + m.target.slug,
                         m.target.local ? "\u25a6 QR" : "\u25a6", p);
    qr.mx(px(0)).tooltip(tip(m.target.local ? "This machine's QR, to open it on a phone"
                                            : "QR, to open it on a phone"));
    on_press(qr, v.a, [t = m.target](SidebarActions& a, EventContext& c) { a.show_qr(t, c); });
    row.child(std::move(qr));
  }
  if (m.can_rename) {
    Div pen = div();
    pen.id(fmt::format("rename-machine-{}", part))
        .tooltip(tip("Rename"))
        .px_(rems(0.25f))
        .rounded(4)
        .text_size(rems(0.75f))
        .text_color(p.muted_text)
        .cursor(Cursor::Pointer)
        .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
        .child(text("\u270e"));
    on_press(pen, v.a, [m](SidebarActions& a, EventContext& c) { a.rename_machine(m, c); });
    row.child(std::move(pen));
  }
  // The menu has no state here: the panel is built in a frame whose model names this machine in
  // machine_menu, and is gone from the next one that does not. It is a child of the row, so its
  // offset moves with the row.
  if (v.m.machine_menu && *v.m.machine_menu == m.target) {
    std::vector<Div> items;
    if (m.can_rename) {
      Div item = menu_item(v, "machine-menu-rename", "Rename\u2026", p.text);
      // The menu is closed before the rename starts, so that close_menus cannot act on whatever
      // the rename opens. The window and account menus keep the same order.
      on_press(item, v.a, [m](SidebarActions& a, EventContext& c) {
        a.close_menus(c);
        a.rename_machine(m, c);
      });
      items.push_back(std::move(item));
    }
    if (m.qv_menu_line) {
      const auto& [line, clickable] = *m.qv_menu_line;
      if (clickable) {
        Div item = menu_item(v, "machine-menu-update", line, p.text);
        on_press(item, v.a,
                 [t = m.target](SidebarActions& a, EventContext& c) { a.start_qv_upgrade(t, c); });
        items.push_back(std::move(item));
      } else {
        items.push_back(menu_item(v, "machine-menu-version", line, p.muted_text));
      }
    }
    // A machine that can neither be renamed nor has a version line would open a blank panel; this
    // entry fills it.
    if (items.empty())
      items.push_back(menu_item(v, "machine-menu-none", "Nothing to do here", p.muted_text));
    row.child(menu_panel(v, "machine-menu", {24, 26}, std::move(items)));
  }
  return row;
}

}  // namespace

// Builds one window row. The agent, the worker team and the width budget are worked out first,
// because they decide which parts the row gets; the parts are then added from left to right, so
// the order of the child calls is the order on screen. `place` says whether the row stands in the
// agents tree, how deep, and whether it has children.
Div view::window_row(ViewCx& v, const MachineTarget& machine, const std::string& session,
                     bool current_session, const WindowRowData& w, RowPlace place) {
  const auto& p = v.p;
  WindowKey key{machine, session, w.index};
  // The text form of the key, used as the suffix of the element ids: window 2 of session "main" on
  // the machine with slug "box" gives "winrow-box-main-2". Comparisons with the model's hovered
  // window and open menu use `key`, not this string.
  std::string rk = fmt::format("{}-{}-{}", machine_id_part(machine), session, w.index);
  // A window without a name is labelled with its command. The command column further down compares
  // against this label, so such a row does not print the same word twice.
  std::string label = shown_name(w.name.empty() ? w.command : w.name);
  bool current = current_session && w.active;
  // Null when there is no agents' world or no agent in this window. The pointer serves during the
  // build only; the drag payload below copies the agent's id and the preview keeps a bool, since
  // both are used later.
  const records::AgentPane* agent =
      v.m.agents.world ? find_window_agent(*v.m.agents.world, machine, session, w.index) : nullptr;
  Hsla fg = current ? p.text : w.active ? p.text : p.muted_text;
  bool hovered = v.m.hovered_window && *v.m.hovered_window == key;
  // What the title keeps before layout: a narrow row drops its icon, and
  // the pencil shows only beside 48 px of title.
  RowSizes sizes = row_sizes(v.m.width);
  // What stands at the right end takes room from the title, so the budget has to know it. A worker
  // team wins over the coordinator mark, and the search for a coordinator's workers is made only
  // for an unnested row of the tree.
  RightHand item;
  if (agent && v.m.agents.world) {
    auto team = worker_team_count(*v.m.agents.world, machine, *agent);
    if (team.first)
      item = {RightItem::Workers, team.second, false};
    else if (place.tree && !place.nested &&
             !workers_of_coordinator(*v.m.agents.world, machine, agent->id).empty())
      item = {RightItem::Coordinator, 0, false};
  }
  // A row outside the tree is measured with depth 0 and no children, whatever `place` holds. The
  // same budget later decides on the icon, the compact form of the agent's parts and the pencil,
  // so these choices rest on one estimate of the title's room.
  RowBudget budget = row_width_budget(sizes, place.tree ? place.depth : 0,
                                      place.tree && place.has_children, !w.icon.empty(), item);
  Div row = div();
  row.id("winrow-" + rk)
      .flex_row()
      .items_center()
      .gap(px(sizes.gap))
      .pl(px(2))
      .pr(px(4))
      .py(px(2))
      .rounded(4)
      .text_size(rems(0.8125f))
      .text_color(fg)
      .cursor(Cursor::Pointer)
      .when(current, [&](Div& d) { d.bg(p.selection); })
      .when(!current, [&](Div& d) { d.hover(StyleRefinement{.background = p.hover}); })
      .on_click([a = v.a, key, name = w.name](const ClickEvent& e, EventContext& c) {
        // The right button opens the menu, not the window.
        if (e.down.button != MouseButton::Left) return;
        // Which tab kind is active is the window's to know: it splits only
        // where panes are.
        WindowClick how =
            window_click_effect(e.down.modifiers.alt, e.down.click_count, e.keyboard, true);
        // The window's real name is passed, not the label: a nameless window hands over an empty
        // string even though the row shows its command.
        a->window_click(key, name, how, c);
      })
      .on_mouse_down(MouseButton::Right,
                     [a = v.a, key](const MouseDownEvent&, EventContext& c) {
                       c.stop_propagation();
                       a->open_window_menu(key, c);
                     })
      .on_hover([a = v.a, key](bool in, EventContext& c) { a->hover_window(key, in, c); })
      .on_drag(SessionDrag{machine, session, w.index, label,
                           agent ? std::optional<std::string>(agent->id) : std::nullopt},
               [label, a = v.a, has_agent = agent != nullptr, refused = p.error_text,
                plain = p.text, bg = p.panel, border = p.border](Window&, App& app) -> AnyElement {
                 // Over an agent's row the preview says what a drop would do.
                 auto tip = has_agent ? a->adopt_tip(app) : std::nullopt;
                 // Without a tip the preview shows the row's label in the plain colour. With one
                 // it shows the tip's text, and the refusal colour is used only when the tip's
                 // second value is false.
                 return div()
                     .id("drop-tip")
                     .px_(px(8))
                     .py(px(4))
                     .rounded(4)
                     .bg(bg)
                     .border(1)
                     .border_color(border)
                     .text_color(tip && !tip->second ? refused : plain)
                     .child(text(tip ? tip->first : label));
               })
      .on_drag_over<SessionDrag>(
          [a = v.a, key](const ui::DragOverEvent<SessionDrag>& e, EventContext& c) {
            // Session rows are dragged with the same payload type but leave agent_pane empty, as
            // do windows without an agent. Those drags are ignored here and in the drop handler,
            // so only an agent can be dropped onto a window row.
            if (e.payload.agent_pane) a->adopt_drag_over(e.payload, key, e.left, c);
          })
      .on_drop<SessionDrag>([a = v.a, key](const SessionDrag& d, EventContext& c) {
        if (d.agent_pane) a->adopt_drop(d, key, c);
      });
  row.child(state_cell(v, agent, place, "dot-" + rk));
  // The owner's picture hangs on the icon: when a narrow row's budget drops the icon, the picture
  // goes too, even if it has been loaded.
  if (budget.icon) {
    row.child(command_icon(w.icon, 13, fg));
    if (w.avatar)
      row.child(div()
                    .id("winavatar-" + rk)
                    .flex_shrink_0()
                    .w(px(14))
                    .h(px(14))
                    .rounded(4)
                    .overflow_hidden()
                    .child(img(w.avatar).size(px(14), px(14))));
  }
  // The label takes what room the other parts leave, and its zero minimum width lets it shrink and
  // be truncated instead of pushing the number and buttons out of the row.
  row.child(div().id("winlabel-" + rk).flex_1().min_w(px(0)).truncate().child(text(label)));
  if (agent) orch_rows(v, machine, session, w.index, place, budget.compact, row);
  // Questions are keyed by session and window without a machine. Without the local test, window 2
  // of "main" on another machine would wear the badge of this machine's window 2 of "main".
  if (machine.local && v.m.agents.questions) {
    auto q = v.m.agents.questions->find({session, w.index});
    if (q != v.m.agents.questions->end())
      row.child(question_badge(fmt::format("ask-{}-{}", session, w.index),
                               fmt::format("Waiting for you: {}", q->second), p));
  }
  if (!place.tree && !w.command.empty() && shown_name(w.command) != label)
    row.child(div()
                  .text_size(rems(0.75f))
                  .text_color(p.muted_text)
                  .whitespace_nowrap()
                  .child(text(shown_name(w.command))));
  // The dot marks the active window of a session that is not the current one. In the current
  // session the selection background already marks it, so a row never has both.
  if (!current_session && w.active)
    row.child(div().id("winactive-" + rk).w(px(7)).h(px(7)).rounded(9999).bg(p.muted_text));
  // The folder is looked up by the window's name, so a nameless window gets no documents button.
  // The result also feeds the pencil test below, because the button takes room from the title.
  auto folder = w.name.empty() ? std::nullopt : vault_folder(v, machine, session, w.name);
  if (folder) {
    Div docs = docs_icon_button(
        "vault-" + rk,
        fmt::format("Doc: {} \u203a {}'s documents", shown_name(session), shown_name(w.name)), p);
    on_press(docs, v.a,
             [f = *folder](SidebarActions& a, EventContext& c) { a.open_session_documents(f, c); });
    row.child(std::move(docs));
  }
  row.child(div()
                .id("winnum-" + rk)
                .text_size(px(10))
                .text_color(p.muted_text)
                .border(1)
                .border_color(p.border)
                .rounded(4)
                .px_(px(4))
                .child(text(std::to_string(w.index))));
  // `hovered` comes from the model, so the pencil appears in the frame after on_hover reported the
  // pointer and the model was filled with this row. It must also fit beside the title, less the
  // documents button when there is one.
  if (hovered && window_pencil_fits(budget.title, w.index, sizes.gap, folder.has_value())) {
    Div pen = div();
    pen.id("winrename-" + rk)
        .tooltip(tip("Rename window"))
        .px_(px(4))
        .rounded(4)
        .text_size(rems(0.75f))
        .text_color(p.muted_text)
        .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
        .child(text("\u270e"));
    on_press(pen, v.a, [key, name = w.name](SidebarActions& a, EventContext& c) {
      // Asks for the rename directly instead of going through window_click_effect, so one press on
      // the pencil does what takes a double click on the row.
      a.window_click(key, name, WindowClick::Rename, c);
    });
    row.child(std::move(pen));
  }
  // Rename is pushed before agent_menu_items gets the list. The keyboard's highlight counts
  // entries in this list's final order, so whatever moves the keyboard has to agree with it.
  if (v.m.window_menu && *v.m.window_menu == key) {
    std::vector<Div> items;
    Div item = menu_item(v, "win-menu-rename", "Rename window\u2026", p.text);
    on_press(item, v.a, [key, name = w.name](SidebarActions& a, EventContext& c) {
      a.close_menus(c);
      a.window_click(key, name, WindowClick::Rename, c);
    });
    items.push_back(std::move(item));
    agent_menu_items(v, key, items);
    row.child(menu_panel(v, "win-menu", {24, 22}, std::move(items)));
  }
  return row;
}

namespace {

// What stands at the row's right end, as the room test estimates it: this
// machine's "?" badge, the agents badge's entries and largest count, the
// attached count.
SessionRowRight session_right(ViewCx& v, const MachineTarget& machine, const SessionRowData& s) {
  // `docs` stays false here; session_block sets it once it knows whether the session has a folder.
  SessionRowRight r{.agents = s.agents, .attached = s.attached};
  // The map is keyed by session and window, so it is walked whole: a question in any window of the
  // session is enough for its badge.
  if (machine.local && v.m.agents.questions)
    for (const auto& [k, _] : *v.m.agents.questions) r.question = r.question || k.first == s.name;
  if (s.agents == 0) return r;
  // Keeps the number of entries and the largest count, which is all the room test needs to size
  // the badge: counts of 3 and 10 give tally_kinds 2 and largest 10, so both entries are estimated
  // at two digits.
  auto take = [&r](const std::vector<AgentTally>& entries) {
    r.tally_kinds = entries.size();
    for (const auto& e : entries) r.largest = std::max(r.largest, e.count);
  };
  // This machine's tallies come ready in the model, keyed by session; another machine's are
  // counted here from its agent list. When neither holds the session, tally_kinds stays 0 and the
  // room test sizes the badge as one entry showing `agents`.
  if (machine.local) {
    if (v.m.agents.tallies)
      if (auto it = v.m.agents.tallies->find(s.name); it != v.m.agents.tallies->end())
        take(it->second);
  } else if (v.m.agents.world && v.m.agents.world->map) {
    if (const AgentList* agents = v.m.agents.world->map->agents_of(machine)) {
      auto t = tally_by_key(*agents);
      if (auto it = t.find(s.name); it != t.end()) take(it->second);
    }
  }
  return r;
}

// Builds a session's row and, unless it is folded, the column of its windows. The outer block
// carries the bounds that decide, from one frame to the next, whether any of this is built.
Div session_block(ViewCx& v, const MachineTarget& machine, const SessionRowData& s) {
  const auto& p = v.p;
  SessionKey key{machine, s.name};
  std::string sk = fmt::format("{}-{}", machine_id_part(machine), s.name);
  bool hovered = v.m.hovered_session && *v.m.hovered_session == key;
  Div block = div();
  block.id("session-" + sk).flex_col().gap(px(2));
  if (v.m.block_bounds) {
    ui::BoundsHandle seen = v.m.block_bounds("session-" + sk);
    // Tracking must start before the early return below: the empty block has to be measured as
    // well, or its bounds would stay where they were when it left the view and it would not be
    // built again on coming back.
    block.track_bounds(seen);
    if (v.m.list_bounds && far_out_of_view(seen->bounds, v.m.list_bounds->bounds)) {
      // Far from the view: its room alone, until it comes near.
      block.h(px(seen->bounds.size.height)).flex_shrink_0();
      return block;
    }
  }
  // The row is the positioned parent of the current-session bar and of the floating controls. Its
  // group name must match the one given to visible_on_group_hover below, or the controls would not
  // show when the pointer enters the row.
  Div row = div();
  row.id("row-" + sk)
      .group("row-" + sk)
      .relative_pos()
      .flex_row()
      .items_center()
      .gap(px(6))
      .pl(px(8))
      .pr(px(6))
      .py(px(3))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .bg(theme::surface_tint(p, 1))
      .hover(StyleRefinement{.background = theme::surface_tint(p, 2)})
      .on_click([a = v.a, key, current = s.current](const ClickEvent& e, EventContext& c) {
        if (e.down.button != MouseButton::Left) return;
        // `current` is the value from when the row was drawn. On the current row a click count of
        // 1 gives Fold and 2 gives Open; on another row both give Open. Alt with the mouse gives
        // SplitRight on either.
        a->session_click(
            key,
            session_click_effect(e.down.modifiers.alt, e.down.click_count, e.keyboard, current), c);
      })
      .on_hover([a = v.a, key](bool in, EventContext& c) { a->hover_session(key, in, c); })
      .on_drag(SessionDrag{machine, s.name, std::nullopt, s.name},
               [name = s.name](Window&, App&) -> AnyElement {
                 return div()
                     .px_(px(8))
                     .py(px(4))
                     .rounded(4)
                     .bg(rgba(0x000000aa))
                     .child(text(shown_name(name)));
               });
  // The bar is positioned absolutely, so it takes no part in the row's layout and the title does
  // not shift when the session becomes current.
  if (s.current)
    row.child(
        div().absolute().left(px(0)).top(px(4)).bottom(px(4)).w(px(3)).rounded(9999).bg(p.session));
  Div fold = div();
  fold.id("fold-" + sk)
      .tooltip(tip(s.folded ? "Show its windows" : "Hide its windows"))
      .text_color(p.muted_text)
      .w(px(10))
      .child(text(s.folded ? "\u25b8" : "\u25be"));
  // The triangle folds any session, current or not, while a click on the row itself folds only the
  // current one.
  on_press(fold, v.a, [key](SidebarActions& a, EventContext& c) { a.toggle_session_fold(key, c); });
  Div lines = div();
  lines.flex_col().flex_1().min_w(px(0));
  lines.child(div()
                  .flex_row()
                  .items_center()
                  .gap(px(4))
                  .child(std::move(fold))
                  .child(div()
                             .id("name-" + sk)
                             .truncate()
                             .text_size(rems(0.875f))
                             .font_weight(600)
                             .text_color(s.current ? p.session : p.text)
                             .child(text(shown_name(s.name)))));
  // Gets both the column of lines under the title and the row itself, so the order matters: it
  // runs before the attached count and the controls are added to the row.
  session_agent_parts(v, machine, s, lines, row);
  if (s.attached > 0)
    row.child(div()
                  .id("attached-" + sk)
                  .text_size(rems(0.75f))
                  .text_color(p.muted_text)
                  .child(text(fmt::format("{}\u25c9", s.attached))));
  Div controls = div();
  controls.id("controls-" + sk).flex_row().items_center().gap(px(2));
  // No window is given, so this is the folder of the session as a whole. It decides on the button
  // and, through `right`, on the room reserved for it.
  auto folder = vault_folder(v, machine, s.name, std::nullopt);
  if (folder) {
    Div docs =
        docs_icon_button("vault-" + sk, fmt::format("Doc: {}'s documents", shown_name(s.name)), p);
    on_press(docs, v.a,
             [f = *folder](SidebarActions& a, EventContext& c) { a.open_session_documents(f, c); });
    controls.child(std::move(docs));
  }
  Div kill = div();
  kill.id("kill-" + sk)
      .text_size(rems(0.75f))
      .text_color(p.muted_text)
      .px_(px(4))
      .rounded(4)
      .hover(StyleRefinement{.text_color = p.error})
      .child(text("\u2715"));
  on_press(kill, v.a, [key](SidebarActions& a, EventContext& c) { a.close_session(key, c); });
  controls.child(std::move(kill));
  // Inline beside the title while the hovered row has room; otherwise
  // over the row's right end, shown while the pointer is on the row.
  auto right = [&] {
    SessionRowRight r = session_right(v, machine, s);
    r.docs = folder.has_value();
    return r;
  };
  // `hovered` is tested first so that the room estimate, which may tally another machine's agents,
  // runs for the hovered row alone. Otherwise the controls float over the right end, in the row's
  // own hover colour so that they cover what is under them. At 440 px wide and a 16 px font, a row
  // with nothing at its right keeps about 351 px, well over the 48 px needed to stay inline.
  if (!(hovered && session_controls_inline(v.m.width, v.m.font_size, right())))
    controls.absolute()
        .top(px(0))
        .bottom(px(0))
        .right(px(0))
        .px_(px(2))
        .corners(Corners{0, 4, 4, 0})
        .bg(theme::surface_tint(p, 2))
        .visible_on_group_hover("row-" + sk);
  row.child(std::move(controls));

  block.child(std::move(row));
  // A folded or windowless session ends with its row; a column built anyway would leave its border
  // and the block's gap behind.
  if (s.folded || s.windows.empty()) return block;
  Div column = div();
  column.id("wincol-" + sk)
      .flex_col()
      .gap(px(1))
      .border_l(1)
      .border_color(p.muted_text.alpha(p.muted_text.a * 0.35f))
      .pl(px(window_column_padding(v.m.width)))
      .ml(px(window_column_margin(v.m.width)));
  session_windows(v, machine, s, column);
  block.child(std::move(column));
  return block;
}

// The machine's lower-section switch: its documents (its vault's page
// where it serves one), its Metrics tab and its agents as a graph, the
// selected mode drawn as chosen.
Div machine_modes(ViewCx& v, const MachineData& m) {
  const MachineTarget& machine = m.target;
  const auto& p = v.p;
  std::string part = machine_id_part(machine);
  // Gives a button its looks and its chosen state from the machine's mode, but no action: each
  // caller adds its own with on_press. The chosen button gets the selection background in place of
  // the hover style.
  auto button = [&](std::string id, const char* icon, const char* label, SidebarMode mode) {
    bool selected = m.mode == mode;
    Hsla fg = selected ? p.text : p.muted_text;
    Div b = div();
    b.id(std::move(id))
        .flex_row()
        .items_center()
        .gap(rems(0.25f))
        .px_(rems(0.375f))
        .py(rems(0.125f))
        .rounded(6)
        .border(1)
        .border_color(p.border)
        .text_size(rems(0.75f))
        .text_color(fg)
        .cursor(Cursor::Pointer)
        .when(selected, [&](Div& d) { d.bg(p.selection); })
        .when(!selected, [&](Div& d) { d.hover({.background = p.hover, .text_color = p.text}); })
        .child(command_icon(icon, 13, fg))
        .child(text(label));
    return b;
  };
  // Both forms stand for the Documents mode and so light up alike; they differ in id, label and
  // action. A machine that serves a vault page opens that page, the others open the documents.
  // `[machine]` copies the target, though the name is a reference here.
  Div docs = m.vault_page
                 ? button("vault-" + part, "generic-docs", "Doc", SidebarMode::Documents)
                 : button("docs-" + part, "generic-docs", "Documents", SidebarMode::Documents);
  if (m.vault_page)
    on_press(docs, v.a, [machine](SidebarActions& a, EventContext& c) { a.open_doc(machine, c); });
  else
    on_press(docs, v.a,
             [machine](SidebarActions& a, EventContext& c) { a.open_documents(machine, c); });
  Div metrics = button("metrics-" + part, "generic-monitor", "Metrics", SidebarMode::Metrics);
  on_press(metrics, v.a,
           [machine](SidebarActions& a, EventContext& c) { a.open_metrics(machine, c); });
  Div agents = button("agents-" + part, "generic-agent", "Agents", SidebarMode::Agents);
  on_press(agents, v.a,
           [machine](SidebarActions& a, EventContext& c) { a.open_agents(machine, c); });
  Div row = div();
  // As wide as the body, so that a narrow sidebar wraps the buttons
  // instead of cutting the last.
  row.id("modes-" + part)
      .flex_row()
      .flex_wrap()
      .gap(rems(0.25f))
      .w_full()
      .min_w(px(0))
      .child(std::move(docs))
      .child(std::move(metrics))
      .child(std::move(agents));
  return row;
}

// `lead` (this machine's "+ New session") stands above the session rows: a
// row the new session adds comes below it, so a second click where the
// first was lands on the button again, not on the new row.
Div machine_body(ViewCx& v, const MachineData& m, std::optional<Div> lead = std::nullopt) {
  // The indent and the border on the left set the body apart as one level below its machine's
  // header. Parts follow in a fixed order: the mode switch, the lead button, orphaned workers, the
  // sessions, then the note about those left out.
  Div body = div();
  body.id("body-" + machine_id_part(m.target))
      .flex_col()
      .gap(px(3))
      .ml(px(level_indent(v.m.width)))
      .pl(px(4))
      .border_l(1)
      .border_color(v.p.muted_text.alpha(v.p.muted_text.a * 0.35f));
  // The mode buttons need a machine that can answer: this one counts as such while its share runs,
  // another while it is online. The rest of the body does not depend on it, so a stopped share
  // still leaves the sessions the model holds.
  if (m.target.local ? v.m.share == ShareState::Running : m.online) body.child(machine_modes(v, m));
  if (lead) body.child(std::move(*lead));
  orphan_rows_of_machine(v, m.target, body);
  for (const auto& s : m.sessions) body.child(session_block(v, m.target, s));
  // With 50 sessions drawn and 3 beyond the bound, this reads "3 more sessions are not shown: the
  // list stops at 50."
  if (m.sessions_beyond > 0)
    body.child(div()
                   .id("sessions-cut-" + machine_id_part(m.target))
                   .px_(px(8))
                   .text_size(rems(0.75f))
                   .text_color(v.p.warning_text)
                   .child(text(fmt::format("{} more sessions are not shown: the list stops at {}.",
                                           m.sessions_beyond, m.sessions.size()))));
  return body;
}

Div warn_box(ViewCx& v, std::string id, std::string msg) {
  Div d = div();
  d.id(std::move(id))
      .border(1)
      .border_color(v.p.warning_text)
      .rounded(4)
      .px_(px(6))
      .py(px(4))
      .text_size(rems(0.75f))
      .text_color(v.p.warning_text)
      .child(text(std::move(msg)));
  return d;
}

Div this_machine(ViewCx& v) {
  const auto& m = v.m;
  const auto& p = v.p;
  bool running = m.share == ShareState::Running;
  Div box = div();
  box.id("this-machine").flex_col().gap(px(3));
  box.child(machine_header(v, m.local, running));
  if (!m.local.folded) {
    // The order of the tests sets the colour: a stopped share is an error and one still looked for
    // a warning, whatever the connection. Being offline is considered only for a running share,
    // which is otherwise shown in the muted colour.
    Hsla color = m.share == ShareState::Stopped   ? p.error
                 : m.share == ShareState::Looking ? p.warning_text
                 : m.offline                      ? p.warning_text
                                                  : p.muted_text;
    box.child(div()
                  .id("local-state")
                  .pl(px(32))
                  .text_size(rems(0.75f))
                  .text_color(color)
                  .child(text(m.share_line)));
  }
  // Stands outside the fold test, so a stopped share can be started even while this machine is
  // folded. The return for a folded machine must therefore stay below it.
  if (m.share == ShareState::Stopped) {
    Div start = pill_button("start-local", "Start qv", p);
    start.self_align(Align::Start);
    on_press(start, v.a, [](SidebarActions& a, EventContext& c) { a.start_qv(c); });
    box.child(std::move(start));
  }
  if (m.local.folded) return box;
  // Stays empty unless the share runs, and machine_body then adds no lead: new sessions are
  // offered only while there is a running share.
  std::optional<Div> add;
  if (running) {
    add.emplace(side_button("new-local", "+ New session", p));
    add->self_align(Align::Start);
    on_press(*add, v.a, [](SidebarActions& a, EventContext& c) {
      a.new_session(MachineTarget::this_machine(), c);
    });
  }
  Div body = machine_body(v, m.local, std::move(add));
  if (m.locale_warning)
    body.child(warn_box(v, "locale-warning",
                        "qv here was started without a UTF-8 locale, so Korean and line characters "
                        "show as _. Run `qv restart` once in a terminal app; new panes already get "
                        "UTF-8."));
  if (m.share_notice) body.child(warn_box(v, "share-notice", *m.share_notice));
  // Added after the body's other parts and without a look at the share's state, so a plain shell
  // can be opened even when qv is stopped.
  Div shell = side_button("new-shell", "+ New shell (no tmux)", p);
  shell.self_align(Align::Start)
      .tooltip(tip("A plain shell in a new tab: ends with its tab, not seen from other devices "
                   "(Ctrl+Alt+Shift+N)"));
  on_press(shell, v.a, [](SidebarActions& a, EventContext& c) { a.new_shell(c); });
  body.child(std::move(shell));
  box.child(std::move(body));
  return box;
}

Div other_machines(ViewCx& v) {
  const auto& m = v.m;
  const auto& p = v.p;
  Div box = div();
  box.id("other-machines").flex_col().gap(px(3)).mt(px(10));
  Div head = div();
  head.flex_row().items_center().gap(px(8)).px_(px(8)).child(div()
                                                                 .id("other-machines-title")
                                                                 .text_size(rems(0.75f))
                                                                 .text_color(p.muted_text)
                                                                 .child(text("OTHER MACHINES")));
  if (m.offline) head.child(offline_badge(p));
  box.child(std::move(head));
  // Appends straight to the box, so notes appear in the order of the calls, above the machines.
  auto note = [&](std::string id, std::string t, Hsla color) {
    box.child(div()
                  .id(std::move(id))
                  .px_(px(8))
                  .text_size(rems(0.75f))
                  .text_color(color)
                  .child(text(std::move(t))));
  };
  // Offline comes first, since an empty list then says nothing about the account. The "no other
  // machines" note also waits until there is no machines_error: after a failed listing an empty
  // list proves nothing, and render_sidebar shows the error itself.
  if (m.offline)
    note("machines-offline", "No connection. These come back when it does.", p.muted_text);
  else if (m.others.empty() && !m.machines_error)
    note("machines-empty", "No other machines on this account. Run `qv login` on one.",
         p.muted_text);
  // `others` holds only the machines kept, so the total is put together again: 50 shown and 7
  // beyond read "The account lists 57 machines; the first 50 are shown."
  if (m.machines_beyond > 0)
    note("machines-cut",
         fmt::format("The account lists {} machines; the first {} are shown.",
                     m.others.size() + m.machines_beyond, m.others.size()),
         p.warning_text);
  for (const auto& o : m.others) {
    // A machine far from the view is its room alone, until it comes near.
    Div block = div();
    block.id("machine-block-" + o.key).flex_col().gap(px(3));
    if (v.m.block_bounds) {
      ui::BoundsHandle seen = v.m.block_bounds("machine-block-" + o.key);
      block.track_bounds(seen);
      if (v.m.list_bounds && far_out_of_view(seen->bounds, v.m.list_bounds->bounds)) {
        block.h(px(seen->bounds.size.height)).flex_shrink_0();
        box.child(std::move(block));
        continue;
      }
    }
    block.child(machine_header(v, o, true));
    // Another machine shows its body only while online, whereas this machine's depends on the fold
    // alone. Its header stays either way, with the state word if there is one.
    if (o.online && !o.folded) block.child(machine_body(v, o));
    box.child(std::move(block));
  }
  return box;
}

// Shows one of three states, tested in this order: a sign-in under way, signed out, signed in. The
// first two return early, so the code below them may read `*m.account` without testing it again.
Div account_area(ViewCx& v) {
  const auto& m = v.m;
  const auto& p = v.p;
  Div area = div();
  area.flex_col().gap(px(4)).px_(px(8)).py(px(6));
  if (m.device_code) {
    area.child(div()
                   .text_size(rems(0.75f))
                   .text_color(p.muted_text)
                   .child(text("Approve this code in your browser")))
        .child(div().id("device-code").text_size(rems(1.25f)).child(text(*m.device_code)))
        .child(div()
                   .id("device-address")
                   .truncate()
                   .text_size(rems(0.75f))
                   .text_color(p.muted_text)
                   .child(text(m.device_address)));
    return area;
  }
  if (!m.account) {
    if (m.account_note)
      area.child(div()
                     .id("account-note")
                     .text_size(rems(0.75f))
                     .text_color(p.error)
                     .child(text(*m.account_note)));
    const char* why = "Sign in to see your other machines.";
    // In a short window the explanation moves from a line of its own into the button's tooltip,
    // which saves the line without losing the text.
    if (!m.short_cards)
      area.child(
          div().id("signed-out").text_size(rems(0.75f)).text_color(p.muted_text).child(text(why)));
    Div in = pill_button("sign-in", "Sign in", p);
    in.self_align(Align::Start).mx(px(0));
    if (m.short_cards) in.tooltip(tip(why));
    on_press(in, v.a, [](SidebarActions& a, EventContext& c) { a.sign_in(c); });
    area.child(std::move(in));
    return area;
  }
  // The first character of the label, upper-cased when it is ASCII; the
  // label is the account's own text.
  std::string initial = "?";
  if (!m.account->empty()) {
    // The byte is read as unsigned because plain char may be signed, and then a byte such as 0xED
    // would be negative and pass for ASCII.
    unsigned char c0 = static_cast<unsigned char>((*m.account)[0]);
    // The first byte of a UTF-8 character gives its length: "k" (0x6B) takes 1 byte, "é" (0xC3) 2,
    // and a Korean syllable starting with 0xED 3. Cutting after one byte would leave a broken
    // character. The min below keeps a label that ends too early within its own length.
    size_t n = c0 < 0x80 ? 1 : c0 < 0xe0 ? 2 : c0 < 0xf0 ? 3 : 4;
    initial = m.account->substr(0, std::min(n, m.account->size()));
    // Lower-case ASCII letters lie 32 above their capitals, so "k" (107) becomes "K" (75). Longer
    // characters stay as they are, and an empty label keeps the "?".
    if (n == 1 && c0 >= 'a' && c0 <= 'z') initial[0] = static_cast<char>(c0 - 32);
  }
  // The picture and the initial use the same id and the same 22 px circle, so the label beside
  // them does not move when the picture arrives.
  Div row = div();
  row.id("account")
      .flex_row()
      .items_center()
      .gap(px(8))
      .px_(px(6))
      .py(px(4))
      .rounded(6)
      .cursor(Cursor::Pointer)
      .when(m.account_menu_open, [&](Div& d) { d.bg(p.selection); })
      .hover(StyleRefinement{.background = p.hover})
      .on_click([a = v.a](const ClickEvent&, EventContext& c) { a->toggle_account_menu(c); })
      .child(m.account_picture ? AnyElement(div()
                                                .id("account-avatar")
                                                .w(px(22))
                                                .h(px(22))
                                                .rounded(9999)
                                                .overflow_hidden()
                                                .child(img(m.account_picture).size(px(22), px(22))))
                               : AnyElement(div()
                                                .id("account-avatar")
                                                .w(px(22))
                                                .h(px(22))
                                                .rounded(9999)
                                                .bg(p.accent)
                                                .flex()
                                                .items_center()
                                                .justify_center()
                                                .text_size(px(12))
                                                .text_color(white())
                                                .child(text(initial))))
      .child(div()
                 .id("account-label")
                 .flex_1()
                 .min_w(px(0))
                 .truncate()
                 .text_size(rems(0.875f))
                 .child(text(*m.account)))
      .child(div().text_color(p.muted_text).child(text("\u2303")));
  // The account row stands near the bottom of the sidebar, so the panel is shifted up by 110 to
  // open above it. The offset is a fixed number, not worked out from the entries, so it has to be
  // looked at again when one is added.
  if (m.account_menu_open) {
    std::vector<Div> items;
    Div s = menu_item(v, "menu-settings", "Settings", p.text);
    on_press(s, v.a, [](SidebarActions& a, EventContext& c) {
      a.close_menus(c);
      a.open_settings(c);
    });
    items.push_back(std::move(s));
    Div u = menu_item(v, "menu-update", "Check for updates", p.text);
    on_press(u, v.a, [](SidebarActions& a, EventContext& c) {
      a.close_menus(c);
      a.check_for_updates(c);
    });
    items.push_back(std::move(u));
    Div o = menu_item(v, "menu-sign-out", "Sign out\u2026", p.error);
    on_press(o, v.a, [](SidebarActions& a, EventContext& c) {
      a.close_menus(c);
      a.sign_out(c);
    });
    items.push_back(std::move(o));
    row.child(menu_panel(v, "account-menu", {0, -110}, std::move(items)));
  }
  area.child(std::move(row));
  return area;
}

}  // namespace

namespace {

// The primary button is filled with the accent colour and has no hover style; the other is an
// outline that fills on hover. The border width is the same for both, so they line up side by
// side. The action is the caller's to add.
Div card_button(std::string id, std::string label, bool primary, const theme::Palette& p) {
  Div b = div();
  b.id(std::move(id))
      .px_(rems(0.5f))
      .py(rems(0.125f))
      .rounded(6)
      .border(1)
      .text_size(rems(0.75f))
      .cursor(Cursor::Pointer);
  if (primary)
    b.border_color(p.accent).bg(p.accent).text_color(p.background);
  else
    b.border_color(p.border).text_color(p.text).hover(StyleRefinement{.background = p.hover});
  b.child(text(std::move(label)));
  return b;
}

// The offer to install the orchestration skills, its install and result.
Div skills_card(ViewCx& v, const SkillsCardData& card) {
  const auto& p = v.p;
  Hsla edge = p.accent;
  edge.a *= 0.6f;
  Div close = div();
  close.id("skills-card-x")
      .text_size(rems(0.75f))
      .text_color(p.muted_text)
      .cursor(Cursor::Pointer)
      .child(text("\u2715"));
  // The close button is made once for both layouts. Each moves it into the card, and the short
  // layout returns before the full one begins, so it is not used after the move.
  on_press(close, v.a, [](SidebarActions& a, EventContext& c) { a.dismiss_skills_card(c); });
  Div col = div();
  col.id("skills-card").mx(px(8)).my(px(6)).p(px(8)).rounded(6).border(1).border_color(edge);
  auto line = [&](std::string id, const std::string& t, Hsla colour) {
    Div d = div();
    d.id(std::move(id)).text_size(rems(0.75f)).text_color(colour).child(text(t));
    return d;
  };
  const char* offer =
      "With them Claude Code and Codex can split a task across agents in tmux windows here: ask "
      "for it, or type /quorvel:orchestrate.";
  // The smaller vertical padding is set after the card's general 8 px and replaces it at the top
  // and bottom, which keeps the folded card to a single line's height.
  if (v.m.short_cards) {
    // Folded to one line: what it is, its one step, its close.
    col.flex_row().items_center().gap(px(6)).py(px(4));
    Div what = div();
    what.id("skills-card-title")
        .flex_1()
        .min_w(px(0))
        .truncate()
        .text_size(rems(0.75f))
        .text_color(p.text);
    // Each case completes `what` before moving it into the card, since nothing set on it
    // afterwards would show. The close button is added after the switch and so ends the line in
    // all three.
    switch (card.kind) {
      case SkillsCardData::Kind::Offer: {
        // The long offer text does not fit on one line, so it becomes the tooltip. There is no
        // "Not now" here; the close button makes the same dismiss_skills_card call.
        what.tooltip(tip(offer)).child(text("Skills for your coding agents"));
        col.child(std::move(what));
        Div install = card_button("skills-card-install", "Install", true, p);
        on_press(install, v.a, [](SidebarActions& a, EventContext& c) { a.install_skills(c); });
        col.child(std::move(install));
        break;
      }
      case SkillsCardData::Kind::Installing:
        what.child(text("Installing skills…"));
        col.child(std::move(what));
        break;
      case SkillsCardData::Kind::Result:
        what.text_color(card.ok ? p.muted_text : p.error_text).child(text(card.text));
        // Only a failure gets the hint where to try again. In the folded card it is a tooltip, in
        // the full one a line of its own under the result.
        if (!card.ok) what.tooltip(tip("Settings › Orchestration skills tries again."));
        col.child(std::move(what));
        break;
    }
    col.child(std::move(close));
    return col;
  }
  col.flex_col().gap(px(6)).child(div()
                                      .flex_row()
                                      .items_center()
                                      .justify_between()
                                      .child(div()
                                                 .text_size(rems(0.875f))
                                                 .text_color(p.text)
                                                 .child(text("Skills for your coding agents")))
                                      .child(std::move(close)));
  switch (card.kind) {
    case SkillsCardData::Kind::Offer: {
      col.child(line("skills-card-text", offer, p.muted_text));
      Div install = card_button("skills-card-install", "Install", true, p);
      on_press(install, v.a, [](SidebarActions& a, EventContext& c) { a.install_skills(c); });
      Div later = card_button("skills-card-later", "Not now", false, p);
      on_press(later, v.a, [](SidebarActions& a, EventContext& c) { a.dismiss_skills_card(c); });
      col.child(div().flex_row().gap(px(6)).child(std::move(install)).child(std::move(later)));
      break;
    }
    case SkillsCardData::Kind::Installing:
      col.child(line("skills-card-text", "Installing\u2026", p.muted_text));
      break;
    case SkillsCardData::Kind::Result:
      col.child(line("skills-card-text", card.text, card.ok ? p.muted_text : p.error_text));
      if (!card.ok)
        col.child(line("skills-card-again", "Settings \u203a Orchestration skills tries again.",
                       p.faint_text));
      break;
  }
  return col;
}

}  // namespace

// Puts the sidebar together: a list that scrolls, a fixed part at the bottom and the edge that
// resizes it. `actions` is shared, and each handler holds its own pointer to it, so a late call
// still finds the object alive.
Div render_sidebar(const SidebarModel& model, std::shared_ptr<SidebarActions> actions,
                   const theme::Palette& p) {
  using namespace view;
  ViewCx v{model, actions, p};
  Div list = div();
  // The list takes the height the bottom part leaves. Its zero minimum height lets it shrink below
  // its content and scroll, instead of pushing the account and Settings out of the window.
  list.id("sidebar-list").flex_col().flex_1().min_h(px(0)).overflow_y_scroll().gap(px(4)).p(px(6));
  // This handle is the one the blocks compare themselves with in far_out_of_view. Without it, or
  // without block_bounds, every block is built in full.
  if (model.list_bounds) list.track_bounds(model.list_bounds);
  if (model.scroll) list.track_scroll(model.scroll);
  sidebar_note(v, list);
  list.child(this_machine(v));
  // Other machines belong to an account, so the section is left out when signed out. The error
  // below has its own test and shows either way.
  if (model.account) list.child(other_machines(v));
  if (model.machines_error)
    list.child(div()
                   .id("machines-error")
                   .px_(px(8))
                   .text_size(rems(0.75f))
                   .text_color(p.warning_text)
                   .child(text(*model.machines_error)));

  Div bottom = div();
  bottom.id("sidebar-bottom").flex_col().border_t(1).border_color(p.border);
  bottom.child(account_area(v));
  if (model.skills_card) bottom.child(skills_card(v, *model.skills_card));
  Div settings = side_button("open-settings", "\u2699  Settings", p);
  settings.self_align(Align::Start).mb(px(6));
  on_press(settings, actions, [](SidebarActions& a, EventContext& c) { a.open_settings(c); });
  bottom.child(std::move(settings));

  // A grab strip 6 px wide, placed 3 px past the right side so that it lies across the border and
  // can be caught from both sides of it.
  Div edge = div();
  edge.id("sidebar-edge")
      .absolute()
      .top(px(0))
      .bottom(px(0))
      .right(px(-3))
      .w(px(6))
      .cursor(Cursor::ResizeColumn)
      .hover(StyleRefinement{.background = p.accent})
      .on_mouse_down(MouseButton::Left, [a = actions](const MouseDownEvent&, EventContext& c) {
        // The press stops here so that nothing under the strip takes it as a click of its own. It
        // only starts the resize; the new width arrives in the model's `width`.
        c.stop_propagation();
        a->start_resize(c);
      });

  // The sidebar keeps exactly the model's width, as it may not shrink in its parent. It is also
  // the positioned parent of the edge, which is added last so that it lies over the list and the
  // bottom part.
  Div side = div();
  side.id("sidebar")
      .relative_pos()
      .flex_col()
      .flex_shrink_0()
      .w(px(model.width))
      .h_full()
      .bg(p.sidebar)
      .text_color(p.text)
      .border_r(1)
      .border_color(p.border)
      .child(std::move(list))
      .child(std::move(bottom))
      .child(std::move(edge));
  return side;
}

}  // namespace desktop::sidebar
