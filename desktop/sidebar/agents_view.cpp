// The agents under a session's windows: state dots, orchestration lines,
// role lines, the Workers, Teammates and Subagents groups with their folds,
// compact rows of agents elsewhere, subagent and team rows, orphaned
// workers, the session line and badges, and the sidebar note.
#include <fmt/format.h>

#include <algorithm>

#include "desktop/sidebar/elements.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/sidebar/row_budget.h"
#include "desktop/sidebar/sidebar_view.h"
#include "desktop/sidebar/view_parts.h"
#include "desktop/theme/agent_marks.h"
#include "desktop/theme/tooltips.h"

namespace desktop::sidebar::view {

using namespace ui;
using records::AgentPane;

namespace {

// Turns the agent records of the sidebar's model into elements, and sends clicks out through
// SidebarActions instead of changing anything itself. session_windows walks a session's windows,
// leaves out those nested under another agent, and gives each agent window to render_agents_tree.
// That function draws workers through render_window_list, which calls it again, one depth further
// down, for a worker with something beneath it; teammates and subagents are added after the
// workers. Whether a group is open comes from the fold map in the model, with a default worked out
// from the agents' states. The functions after the unnamed namespace add state cells, badges, menu
// items and session lines to rows that their callers own.
bool waits(const AgentPane& a) {
  return a.prompt.has_value() || a.state == "waiting";
}
// Covers the agents' word "working" and the subagents' word "running". Unlike waits it does not
// look at the prompt, so the connector of a working agent stays bright even while it asks
// something.
bool busy(std::string_view state) {
  return state == "working" || state == "running";
}
// Scales the colour's own alpha instead of setting one, so a colour that is already half clear at
// 0.5 goes to 0.275.
Hsla dim(Hsla c, bool keep) {
  return keep ? c : c.alpha(c.a * 0.55f);
}
// The colour function is optional; without one, each state gets the muted text colour.
Hsla state_color(ViewCx& v, std::string_view word) {
  return v.m.agents.state_color ? v.m.agents.state_color(word) : v.p.muted_text;
}
// The dot of an agent in a tree row: the question colour while it asks.
Div agent_dot(ViewCx& v, const AgentPane& a, float size = 6) {
  // A question outranks the state's colour, and the pulse needs "working" without a prompt. An
  // agent that is working and has a prompt therefore shows a still dot in the warning colour.
  Hsla color = waits(a) ? v.p.warning_text : state_color(v, a.state);
  return agent_state_dot(div().w(px(size)).h(px(size)).rounded(9999).flex_shrink_0(), color,
                         a.state == "working" && !a.prompt);
}
// Goes into element ids, so that pane "%3" here and pane "%3" on another machine do not end up
// with the same id.
std::string debug_part(const MachineTarget& m) {
  return m.local ? std::string("Local") : fmt::format("Remote-{}-{}", m.slug, m.name);
}
std::string name_of(const MachineTarget& m, const AgentWorld& w) {
  return m.local ? w.this_name : m.name;
}
// Needs the world pointer to be set. session_windows and agent_menu_items test it before they come
// here, while orch_rows leaves that to its caller.
const AgentWorld& world(ViewCx& v) {
  return *v.m.agents.world;
}

// Declared ahead because render_window_list and this function call each other.
Div render_agents_tree(ViewCx& v, const MachineTarget& list_machine,
                       const MachineTarget& node_machine, const AgentPane& agent,
                       const std::vector<AgentNode>& children,
                       const std::vector<const OrphanEntry*>& workers, unsigned depth);

// An empty id leaves the element without one, as for the "?" marker of a folded Workers group.
Div small_text(std::string id, std::string t, Hsla color) {
  Div d = div();
  if (!id.empty()) d.id(std::move(id));
  d.text_size(px(10)).text_color(color).whitespace_nowrap().child(text(std::move(t)));
  return d;
}

// The 10 px slot that centres a state dot.
Div dot_slot(Div dot) {
  Div d = div();
  d.w(px(10)).flex_shrink_0().flex().items_center().justify_center().child(std::move(dot));
  return d;
}

// The parts that are not empty, joined by " · ".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // The separator goes in only once something has been written, so {"idle", "", "in its lead's
  // process"} gets one dot between its two words and none at either end.
  for (const auto& p : parts)
    if (!p.empty()) out += (out.empty() ? "" : " \u00b7 ") + p;
  return out;
}

// A small outlined word ("subagent", "teammate").
Div word_badge(std::string word, Hsla color, float pad) {
  Div d = div();
  d.text_size(px(9)).border(1).rounded(3).px_(px(pad)).border_color(color).text_color(color).child(
      text(std::move(word)));
  return d;
}

// The 10 px line under a row's first line, 28 px in.
Div under_line(std::string id, std::string t, Hsla color) {
  Div d = div();
  d.id(std::move(id))
      .pl(px(28))
      .pb(rems(0.125f))
      .truncate()
      .text_size(px(10))
      .text_color(color)
      .child(text(shown_name(t)));
  return d;
}

// A tree row: its two lines, hover, tooltip; the caller gives its click.
Div tree_row(ViewCx& v, std::string id, std::string tooltip, Div first, Div under) {
  Div row = div();
  row.id(std::move(id))
      .flex_col()
      .rounded(4)
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = v.p.hover})
      .tooltip(tip(std::move(tooltip)))
      .child(std::move(first))
      .child(std::move(under));
  return row;
}

// A tree row that leads to a window.
Div leading_row(ViewCx& v, std::string id, std::string tooltip, Div first, Div under,
                WindowKey to) {
  Div row = tree_row(v, std::move(id), std::move(tooltip), std::move(first), std::move(under));
  // The handler holds its own copy of the key, since it runs after this call and its arguments are
  // gone.
  on_press(row, v.a, [to](SidebarActions& a, EventContext& c) { a.goto_window(to, c); });
  return row;
}

// The window record of a tree row: the listed one, else one made from the
// agent (its worker name or title; not active).
WindowRowData window_record(ViewCx& v, const MachineTarget& m, const AgentPane& a) {
  // Matches by session name and window index and hands back a copy, so the caller may hold or
  // change it freely.
  auto from = [&](const std::vector<SessionRowData>& sessions) -> std::optional<WindowRowData> {
    for (const auto& s : sessions)
      if (s.name == a.session)
        for (const auto& w : s.windows)
          if (w.index == a.window) return w;
    return std::nullopt;
  };
  if (m.local) {
    if (auto w = from(v.m.local.sessions)) return *w;
  } else {
    // Session names can repeat across machines, so the target has to match before the sessions are
    // searched. If the window is not listed there, the search ends and the record made below is
    // used.
    for (const auto& o : v.m.others)
      if (o.target == m)
        if (auto w = from(o.sessions)) return *w;
  }
  WindowRowData made;
  made.index = a.window;
  made.name = a.orch && !a.orch->name.empty() ? a.orch->name : a.title;
  made.icon = a.icon;
  return made;
}

// A session that is not listed counts as not current. The machine is compared first, since two
// machines may each have a session of the same name.
bool session_current(ViewCx& v, const MachineTarget& m, const std::string& session) {
  if (m.local) {
    for (const auto& s : v.m.local.sessions)
      if (s.name == session) return s.current;
    return false;
  }
  for (const auto& o : v.m.others)
    if (o.target == m)
      for (const auto& s : o.sessions)
        if (s.name == session) return s.current;
  return false;
}

// A group's head: chevron, text, marker; a click flips its fold.
Div group_head(ViewCx& v, const std::string& key, std::string head, bool fallback, float pad,
               std::optional<Div> marker) {
  // The caller makes the same group_expanded call to decide whether to add the rows. Both must use
  // the same key and default, or the chevron and the rows would disagree.
  bool open = group_expanded(*v.m.agents.folds, key, fallback);
  Div row = div();
  row.id("head-" + key)
      .flex_row()
      .items_center()
      .gap(px(4))
      .pl(px(pad))
      .py(rems(0.125f))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = v.p.hover})
      .tooltip(tip(fmt::format("{}, {}", head, open ? "expanded" : "collapsed")));
  row.child(div()
                .w(px(8))
                .text_size(px(10))
                .text_color(v.p.muted_text)
                .child(text(open ? "\u2304" : "\u203a")));
  row.child(div()
                .id("headtext-" + key)
                .text_size(px(10))
                .text_color(v.p.text)
                .child(text(shown_name(head))));
  if (marker) row.child(std::move(*marker));
  // The default travels with the key because a group without a stored fold shows its default: the
  // key alone would not tell whether the click opens or closes it.
  on_press(row, v.a, [key, fallback](SidebarActions& a, EventContext& c) {
    a.toggle_group(key, fallback, c);
  });
  return row;
}

// The block of a head with the guide line beside what follows it.
Div guided(Div head, Hsla guide, bool open) {
  Div block = div();
  block.relative_pos().flex_col().child(std::move(head));
  // The line is placed absolutely, from 18 px below the top to the block's bottom edge. It takes
  // no room in the column and stretches with the rows the caller adds to the block afterwards. A
  // closed group has nothing to guide, so it gets no line.
  if (open)
    block.child(div().absolute().left(px(8.5f)).top(px(18)).bottom(px(0)).w(px(1)).bg(guide));
  return block;
}

// Draws one subagent in two lines: dot, badge, type and perhaps the time, then its state and
// description. nested is true for the rows under "Completed", which are set further in, so it goes
// to both the width budget and the left padding.
Div subagent_row(ViewCx& v, const MachineTarget& m, const AgentPane& agent,
                 const records::SubagentItem& s, unsigned depth, bool nested) {
  RowSizes sizes = row_sizes(v.m.width);
  std::string type = subagent_type_text(s);
  std::string elapsed = subagent_elapsed_text(s, v.m.agents.now_ms);
  RowBudget budget = row_width_budget(sizes, depth, true, false, {RightItem::Subagent, 0, nested});
  // Green and accent are kept for done and running; a lost subagent, or one with another state, is
  // muted.
  Hsla color = s.state == "done" ? v.p.success : s.state == "running" ? v.p.accent : v.p.muted_text;
  std::string id = fmt::format("sub-{}-{}-{}-{}", debug_part(m), agent.id, s.id, agent.window);
  Div first = div();
  first.flex_row().items_center().gap(px(sizes.gap)).py(rems(0.125f));
  first.child(dot_slot(
      agent_state_dot(div().w(px(6)).h(px(6)).rounded(9999), color, s.state == "running")));
  first.child(word_badge("subagent", v.p.subagent, 2));
  first.child(div().flex_1().min_w(px(0)).truncate().text_size(rems(0.75f)).child(text(type)));
  // The elapsed time appears once at most. If the budget has room it stands at the right of the
  // first line; otherwise it moves into the second, as in "running · 4:07 · look around". An item
  // without a start has an empty time and shows it in neither.
  bool keep = budget.keep_elapsed && !elapsed.empty();
  if (keep) first.child(small_text(id + "-time", elapsed, v.p.muted_text));
  std::vector<std::string> meta{s.state};
  if (!keep && !elapsed.empty()) meta.push_back(elapsed);
  if (!s.description.empty()) meta.push_back(s.description);
  Div row = tree_row(v, id, subagent_tooltip(s), std::move(first),
                     under_line(id + "-meta", joined(meta), v.p.muted_text));
  // A subagent has no window to go to, so the click names its agent's window and pane along with
  // the subagent's id and type. All of them are copied, as the handler outlives the records used
  // here.
  on_press(row, v.a,
           [to = WindowKey{m, agent.session, agent.window}, pane = agent.id, sub = s.id, type](
               SidebarActions& a, EventContext& c) { a.open_subagent(to, pane, sub, type, c); });
  row.pl(px(subagent_row_padding(sizes.indent, depth, nested))).pr(rems(0.25f));
  return row;
}

void subagent_group(ViewCx& v, const MachineTarget& m, const AgentPane& agent, unsigned depth,
                    Div& out) {
  if (!agent.subagents || agent.subagents->items.empty()) return;
  auto [active, done] = split_subagents(agent.subagents->items);
  // The active half holds everything that is not done, and whatever in it is not "running" is
  // counted as lost: 3 active with 2 running reads "2 running, 1 lost".
  size_t running =
      std::ranges::count_if(active, [](const auto& s) { return s.state == "running"; });
  const auto& slug = world(v).this_slug;
  std::string key = fold_group_key(m, slug, agent.session, agent.id, GroupKind::Subagents, false);
  // Open by default only while something runs, so the group folds by itself when the last subagent
  // stops, unless a fold is stored for it.
  bool open = group_expanded(*v.m.agents.folds, key, running > 0);
  std::string head = group_summary(
      "Subagents", {{running, "running"}, {active.size() - running, "lost"}, {done.size(), "done"}},
      active.size() + done.size());
  float g = row_sizes(v.m.width).indent;
  // The room left of the head shrinks by one indent a level. With g 16, depth 1 leaves 48, which
  // the cap g - 2 cuts to 14, and 12 more give 26, the padding of the Workers and Teammates heads.
  // The inner min keeps the unsigned 4 - depth from wrapping round beyond depth 4.
  float s = g * float(4 - std::min(depth, 4u));
  std::optional<Div> marker;
  // The marker stands in for rows that cannot be seen. An open group shows the pulsing dots
  // themselves and needs none.
  if (!open && running)
    marker = agent_state_dot(div().w(px(5)).h(px(5)).rounded(9999), v.p.accent, true);
  out.child(group_head(v, key, head, running > 0, std::max(std::min(s, g - 2), 0.f) + 12,
                       std::move(marker)));
  if (!open) return;
  for (const auto& item : active) out.child(subagent_row(v, m, agent, item, depth, false));
  if (done.empty()) return;
  // The finished ones have a fold key of their own, so opening "Completed" does not depend on how
  // the outer group was opened.
  std::string done_key =
      fold_group_key(m, slug, agent.session, agent.id, GroupKind::Subagents, true);
  out.child(group_head(v, done_key, fmt::format("Completed ({})", done.size()), false,
                       std::max(std::min(s, 2 * g - 4), 0.f) + 12, std::nullopt));
  if (group_expanded(*v.m.agents.folds, done_key, false))
    for (const auto& item : done) out.child(subagent_row(v, m, agent, item, depth, true));
}

// Draws a teammate in one of two forms, then its subagents in the same block, so that one
// connector covers them all. last tells the connector that no sibling follows.
Div team_row(ViewCx& v, const MachineTarget& list_machine, const MachineTarget& m,
             const AgentPane& lead, const std::string& lead_name, const TeamMember& member,
             unsigned depth, bool last) {
  RowSizes sizes = row_sizes(v.m.width);
  std::string state = team_member_state(member);
  Hsla line = dim(v.p.team, busy(state));
  const auto* live = std::get_if<AgentPane>(&member);
  // The flag is on the live pane's team record. A roster member has no pane, so for it this is
  // false and its state alone speaks.
  bool ended_team = live && live->team && live->team->ended;
  Div block = div();
  block.flex_col();
  // The full window row needs a pane in the lead's own session, on the machine whose list is
  // drawn, no deeper than 3, and in another window than the lead's, whose row is already there. A
  // mate at depth 4, or in another session, gets the short two-line form below.
  if (live && m == list_machine && live->session == lead.session && depth <= 3 &&
      live->window != lead.window) {
    WindowRowData w = window_record(v, m, *live);
    block.child(window_row(v, m, live->session, session_current(v, m, live->session), w,
                           {true, depth, true, false}));
    if (ended_team)
      block.child(
          div().pl(px(28)).pb(rems(0.125f)).child(small_text("", "team ended", v.p.warning_text)));
  } else {
    std::string label = team_member_label(member);
    Hsla dot_color = ended_team ? v.p.warning_text : state_color(v, state);
    bool pulse = !ended_team && team_member_pulses(member);
    // A roster member has no pane id, so its element id is built from the lead's pane and its own
    // name.
    std::string id = live ? fmt::format("mate-{}-{}", debug_part(m), live->id)
                          : fmt::format("mate-{}-{}/tm-{}", debug_part(m), lead.id,
                                        std::get<RosterMember>(member).name);
    std::vector<std::string> meta;
    meta.push_back(ended_team ? std::string("team ended") : state);
    // The place is named only where the reader could not assume it: a mate in the lead's session
    // shows just its state, one elsewhere adds "other · window 2".
    if (live && live->session != lead.session)
      meta.push_back(fmt::format("{} \u00b7 window {}", live->session, live->window));
    if (!live) meta.push_back("in its lead's process");
    if (depth >= 5) meta.push_back(fmt::format("\u203a {}", lead_name));

    Div first = div();
    first.flex_row()
        .items_center()
        .gap(px(v.m.width < 300 ? 4 : 8))
        .px_(rems(0.25f))
        .py(rems(0.125f))
        .child(dot_slot(agent_state_dot(div().w(px(6)).h(px(6)).rounded(9999), dot_color, pulse)))
        .child(div().flex_1().min_w(px(0)).truncate().text_size(rems(0.75f)).child(text(label)))
        .child(word_badge("teammate", v.p.team, v.m.width < 300 ? 2 : 4));
    // A member inside its lead's process has no window, so its row leads to the lead's.
    WindowKey key =
        live ? WindowKey{m, live->session, live->window} : WindowKey{m, lead.session, lead.window};
    block.child(leading_row(
        v, id,
        live ? fmt::format("{}, {}'s teammate: opens its window", label, lead_name)
             : fmt::format("{}, {}'s teammate in its own process: opens {}'s window", label,
                           lead_name, lead_name),
        std::move(first),
        under_line(id + "-meta", joined(meta), ended_team ? v.p.warning_text : v.p.muted_text),
        key));
  }
  if (live) subagent_group(v, m, *live, depth, block);
  return tree_connector(std::move(block), sizes.indent, depth, last, false, line);
}

void team_group(ViewCx& v, const MachineTarget& list_machine, const MachineTarget& m,
                const AgentPane& agent, unsigned depth, Div& out) {
  if (!world(v).map->agents_of(m)) return;
  // active and ended below hold pointers into this list, not copies, so what kept refers to must
  // stay alive to the end of the function.
  auto kept = lead_team_members(world(v), m, agent);
  const auto& members = *kept;
  if (members.empty()) return;
  std::vector<const TeamMember*> active, ended;
  for (const auto& mem : members) (team_member_ended(mem) ? ended : active).push_back(&mem);
  const auto& slug = world(v).this_slug;
  std::string key = fold_group_key(m, slug, agent.session, agent.id, GroupKind::Teammates, false);
  // With nobody active the group starts folded. The value is passed to group_head as well, so that
  // a click flips the state on show.
  bool fallback = !active.empty();
  bool open = group_expanded(*v.m.agents.folds, key, fallback);
  std::string head = group_summary("Teammates", {{active.size(), "active"}, {ended.size(), "done"}},
                                   members.size());
  bool any_busy =
      std::ranges::any_of(active, [](const TeamMember* t) { return busy(team_member_state(*t)); });
  Div block =
      guided(group_head(v, key, head, fallback, 26, std::nullopt), dim(v.p.team, any_busy), open);
  if (open) {
    std::string lead_name = session_agent_details(world(v), m, agent.id);
    // The last active row closes the connector only if no "Completed" head follows. With 2 active
    // and 1 ended member, neither active row is the last one.
    for (size_t i = 0; i < active.size(); ++i)
      block.child(team_row(v, list_machine, m, agent, lead_name, *active[i], depth,
                           i + 1 == active.size() && ended.empty()));
    if (!ended.empty()) {
      std::string done_key =
          fold_group_key(m, slug, agent.session, agent.id, GroupKind::Teammates, true);
      bool done_open = group_expanded(*v.m.agents.folds, done_key, false);
      float g = row_sizes(v.m.width).indent;
      // While "Completed" is folded its head is the last thing in the group. Once it is open the
      // ended rows come after it, and the last of those takes over.
      block.child(
          tree_connector(group_head(v, done_key, fmt::format("Completed ({})", ended.size()), false,
                                    0, std::nullopt),
                         g, depth, !done_open, false, dim(v.p.team, false)));
      if (done_open)
        for (size_t i = 0; i < ended.size(); ++i)
          block.child(team_row(v, list_machine, m, agent, lead_name, *ended[i], depth,
                               i + 1 == ended.size()));
    }
  }
  out.child(std::move(block));
}

// An orphaned worker: its coordinator's pane is gone.
Div worker_row(ViewCx& v, const OrphanEntry& o) {
  const AgentWorld& w = world(v);
  // The orphan entry must carry the worker's pane: it is used here without a test, as it is for
  // the colours and counts of the Workers group.
  const AgentPane& a = *o.worker.pane;
  const MachineTarget& m = o.worker.machine;
  std::string id = fmt::format("orphan-{}-{}", debug_part(m), a.id);
  std::string name = session_agent_details(w, m, a.id);
  std::string machine = name_of(m, w);
  std::string coordinator_machine = name_of(o.coordinator.machine, w);
  Div first = div();
  first.flex_row().items_center().gap(px(4));
  first.child(div().w(px(10)).text_size(px(10)).text_color(v.p.warning_text).child(text("\u26a0")));
  first.child(command_icon(a.icon, 13, v.p.text));
  first.child(div()
                  .id(id + "-name")
                  .flex_1()
                  .min_w(px(40))
                  .truncate()
                  .text_size(rems(0.75f))
                  .child(text(shown_name(name))));
  if (!m.local)
    first.child(div().id(id + "-mark").tooltip(tip("On another machine")).child(text("\u25a2")));
  Div release = div();
  release.id(id + "-release")
      .text_size(px(10))
      .text_color(v.p.muted_text)
      .border(1)
      .border_color(v.p.border)
      .rounded(4)
      .px_(rems(0.25f))
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = v.p.hover, .text_color = v.p.text})
      .tooltip(tip("Make it no one's worker"))
      .child(text("Release"));
  // The worker's own machine is given twice, the second time in the place where agent_menu_items
  // puts the coordinator's machine when it knows it. The values are copied, because the orphan
  // entry may be replaced before the click.
  on_press(release, v.a, [m, pane = a.id, name](SidebarActions& s, EventContext& c) {
    s.release_worker(m, pane, name, m, c);
  });
  first.child(std::move(release));
  return leading_row(
      v, id,
      fmt::format("Worker of {} on {}, a pane that is not there now (its panes were renumbered, "
                  "or it ended). Release it, or adopt it again by dragging its row onto an agent.",
                  o.coordinator.pane, coordinator_machine),
      std::move(first),
      under_line(id + "-line",
                 fmt::format("{} \u00b7 window {} \u00b7 {} \u00b7 its coordinator {} is gone",
                             a.agent, a.window, machine, o.coordinator.pane),
                 v.p.warning_text.alpha(v.p.warning_text.a * 0.85f)),
      WindowKey{m, a.session, a.window});
}

// A line for an agent shown away from its window: another machine, or too
// deep for a full row.
Div compact_row(ViewCx& v, const std::string& list_session, const AgentNode& n, unsigned depth) {
  const AgentWorld& w = world(v);
  const AgentPane& a = *n.agent;
  std::string id = fmt::format("line-child-{}-{}", debug_part(n.machine), a.id);
  // leading says whether this agent heads a team, and count goes on its badge. Only then is room
  // for the badge taken from the row's budget.
  auto [leading, count] = worker_team_count(w, n.machine, a);
  RowBudget budget =
      row_width_budget(row_sizes(v.m.width), depth, !n.children.empty(), true,
                       leading ? RightHand{RightItem::Workers, count, false} : RightHand{});
  Div first = div();
  first.flex_row().items_center().gap(px(row_sizes(v.m.width).gap));
  first.child(dot_slot(agent_dot(v, a)));
  // In a narrow or deep row the budget may give up the icon, so that the name keeps its space.
  if (budget.icon) first.child(command_icon(a.icon, 13, v.p.text));
  first.child(div()
                  .id(id + "-label")
                  .flex_1()
                  .min_w(px(0))
                  .truncate()
                  .text_size(rems(0.75f))
                  .child(text(shown_name(session_agent_details(w, n.machine, a.id)))));
  if (!n.machine.local)
    first.child(div().id(id + "-mark").tooltip(tip("On another machine")).child(text("\u25a2")));
  if (leading)
    first.child(theme::workers_count_badge(id + "-team", count, v.m.width < 300 ? 2 : 4,
                                           budget.compact, v.p));
  // The second line names only what differs from the list it stands in. An agent "claude" in
  // window 2 of another session "x" on the machine "Box" gives "claude · x · window 2 · Box"; in
  // the same session here it is "claude · window 2".
  std::vector<std::string> detail{a.agent};
  if (a.session != list_session) detail.push_back(a.session);
  detail.push_back(fmt::format("window {}", a.window));
  if (!n.machine.local) detail.push_back(n.machine.name);
  // From depth 5 on, the coordinator is named in words as well.
  if (depth >= 5) {
    auto c = worker_coordinator(w, n.machine, a);
    detail.push_back(fmt::format(
        "\u203a {}", c ? session_agent_details(w, c->machine, c->pane) : std::string()));
  }
  Div row =
      leading_row(v, id,
                  n.machine.local ? std::string("Opens its window")
                                  : fmt::format("On {}: opens its window there", n.machine.name),
                  std::move(first), under_line(id + "-detail", joined(detail), v.p.muted_text),
                  WindowKey{n.machine, a.session, a.window});
  row.px_(rems(0.25f)).py(rems(0.125f));
  return row;
}

// Gives the line with a worker's role, or none when the window has no agent or its agent is no
// worker with a parent. extra is the window's caption: it goes into the tooltip, since
// render_window_list shows the caption as a line only when there is no role line.
std::optional<Div> role_line(ViewCx& v, const MachineTarget& m, const std::string& session,
                             int64_t window, const std::string& extra) {
  const AgentWorld& w = world(v);
  const AgentPane* a = find_window_agent(w, m, session, window);
  if (!a || !a->orch || a->orch->role != "worker" || a->orch->parent.empty()) return std::nullopt;
  bool none = a->orch->about.empty();
  // A worker without a role normally has no line. An adopted one gets "No role", which also gives
  // the user a place to click and set one.
  if (none && !a->orch->adopted) return std::nullopt;
  // Whether roles may be set is asked of the machine in the agent's orchestration address, which
  // is worked out separately from the machine the row is listed under.
  PaneAddress addr = orch_pane_address(w, m, *a);
  bool allowed = v.m.agents.roles_allowed && v.m.agents.roles_allowed(addr.machine);
  std::string id = fmt::format("role-{}-{}-{}", debug_part(m), session, window);
  Div line = div();
  line.id(id)
      .pl(px(28))
      .pb(rems(0.125f))
      .truncate()
      .text_size(px(11))
      .line_height(px(14))
      .text_color(v.p.muted_text)
      .child(text(none ? std::string("No role") : shown_name(a->orch->about)));
  if (none) line.italic();
  std::string tooltip =
      agent_tooltip_text(a->orch->about, a->orch->brief, a->orch->briefState, extra);
  // A role can be long: its tip wraps instead of widening.
  if (!tooltip.empty()) line.tooltip(theme::long_tip(tooltip));
  // Only the "No role" line can be clicked. A role that is already written is changed through the
  // menu item that agent_menu_items adds.
  if (none && allowed) {
    line.cursor(Cursor::Pointer).hover(StyleRefinement{.text_color = v.p.text});
    on_press(line, v.a, [key = WindowKey{m, session, window}](SidebarActions& s, EventContext& c) {
      s.begin_role_edit(key, c);
    });
  }
  return line;
}

// Draws one level of the tree: the workers first, then the orphans. more_follow says that the
// caller adds a "Completed" head after these rows, in which case none of them may end the
// connector line.
Div render_window_list(ViewCx& v, const MachineTarget& list_machine, const std::string& session,
                       const std::vector<const AgentNode*>& nodes,
                       const std::vector<const OrphanEntry*>& workers, unsigned depth,
                       bool more_follow) {
  RowSizes sizes = row_sizes(v.m.width);
  Div out = div();
  out.flex_col();
  // One counter runs over both lists, so at most one row is the last: with 2 workers and 1 orphan
  // it is the orphan, when at reaches 3.
  size_t total = nodes.size() + workers.size(), at = 0;
  for (const AgentNode* n : nodes) {
    ++at;
    bool last = at == total && !more_follow;
    const AgentPane& a = *n->agent;
    bool kids = !n->children.empty();
    Hsla line = dim(kids ? v.p.team : v.p.worker, busy(a.state));
    // The tinted card is for a worker with workers of its own, and only in the first levels; from
    // depth 3 on such a block stays plain.
    bool card = depth < 3 && kids;
    Div block = div();
    block.flex_col();
    if (card)
      block.rounded(5)
          .py(px(2))
          .pr(px(v.m.width >= 300 ? 6 : 0))
          .bg(theme::surface_tint(v.p, depth + 1));
    // A worker with what hangs under it is a block of its own: far out of
    // view it is its room alone, as a window's block is, so a deep tree
    // builds what is near the view.
    if (v.m.block_bounds) {
      std::string id =
          fmt::format("nodeblock-{}-{}-{}", machine_id_part(n->machine), a.session, a.id);
      // The bounds read here were measured in an earlier draw, since this block has not been laid
      // out yet. The id must therefore stay the same from draw to draw, which is why it is made
      // from machine, session and pane and not from the position in the list.
      ui::BoundsHandle seen = v.m.block_bounds(id);
      block.id(id).track_bounds(seen);
      if (v.m.list_bounds && far_out_of_view(seen->bounds, v.m.list_bounds->bounds)) {
        // The last known height is kept so that the rows below do not jump and the scroll length
        // stays right. The connector is still added, or the line would break for the siblings that
        // follow.
        block.h(px(seen->bounds.size.height)).flex_shrink_0();
        out.child(tree_connector(std::move(block), sizes.indent, depth, last, card, line));
        continue;
      }
    }
    // A full window row is used on the list's own machine down to depth 3. Beyond that, or for an
    // agent on another machine, the compact row takes its place and no role line is drawn.
    if (n->machine == list_machine && depth <= 3) {
      WindowRowData w = window_record(v, n->machine, a);
      block.child(window_row(v, n->machine, a.session, session_current(v, n->machine, a.session), w,
                             {true, depth, true, kids}));
      // The caption is shown in one place: in the tooltip of the role line if there is one,
      // otherwise as a line of its own.
      auto caption = window_caption(world(v), n->machine, a.session, a.window, w.name);
      if (auto role = role_line(v, n->machine, a.session, a.window, caption.value_or("")))
        block.child(std::move(*role));
      else if (caption)
        block.child(div()
                        .pl(px(28))
                        .truncate()
                        .text_size(px(10))
                        .text_color(v.p.muted_text)
                        .child(text(shown_name(*caption))));
    } else {
      block.child(compact_row(v, session, *n, depth));
    }
    // Goes one depth further only when there is something to show. No orphans are passed on,
    // because session_windows hangs them directly under the window of their coordinator.
    if (kids || a.subagents || a.team)
      block.child(render_agents_tree(v, list_machine, n->machine, a, n->children, {}, depth + 1));
    out.child(tree_connector(std::move(block), sizes.indent, depth, last, card, line));
  }
  for (const OrphanEntry* o : workers) {
    ++at;
    bool last = at == total && !more_follow;
    out.child(tree_connector(worker_row(v, *o), sizes.indent, depth, last, false,
                             dim(v.p.worker, busy(o->worker.pane->state))));
  }
  return out;
}

// Puts the groups under an agent in a fixed order: Workers with the orphans, Teammates, Subagents,
// each left out when it is empty. list_machine is the machine whose list is being drawn and
// node_machine the one the agent runs on. They differ for a worker elsewhere, and the fold keys
// use the agent's.
Div render_agents_tree(ViewCx& v, const MachineTarget& list_machine,
                       const MachineTarget& node_machine, const AgentPane& agent,
                       const std::vector<AgentNode>& children,
                       const std::vector<const OrphanEntry*>& workers, unsigned depth) {
  Div out = div();
  out.flex_col();
  const auto& slug = world(v).this_slug;
  if (!children.empty() || !workers.empty()) {
    // Both lists point into children, which the caller keeps alive for the whole call.
    std::vector<const AgentNode*> open, finished;
    for (const auto& c : children)
      (c.agent->orch && c.agent->orch->done ? finished : open).push_back(&c);
    // The latest since comes first. The sort is stable, so finished workers with equal times keep
    // their order and do not swap places between draws.
    std::stable_sort(finished.begin(), finished.end(), [](const AgentNode* a, const AgentNode* b) {
      return a->agent->since > b->agent->since;
    });
    std::string key =
        fold_group_key(node_machine, slug, agent.session, agent.id, GroupKind::Workers, false);
    bool expanded = group_expanded(*v.m.agents.folds, key, true);
    size_t working = 0;
    bool asks = false, works = false;
    // working counts the state alone, while works leaves out agents with a prompt. A single
    // working agent that has a prompt therefore gives the head "1 working" and, when folded, the
    // "?" marker instead of a pulsing dot.
    for (const auto* c : open) {
      working += c->agent->state == "working";
      asks |= waits(*c->agent);
      works |= c->agent->state == "working" && !c->agent->prompt;
    }
    for (const auto* o : workers) {
      working += o->worker.pane->state == "working";
      asks |= waits(*o->worker.pane);
      works |= o->worker.pane->state == "working" && !o->worker.pane->prompt;
    }
    // Orphans are part of the total, which is printed only when both counts are 0: 2 idle workers
    // and 1 orphan read "Workers · 3".
    std::string head = group_summary("Workers", {{working, "working"}, {finished.size(), "done"}},
                                     open.size() + workers.size() + finished.size());
    std::optional<Div> marker;
    if (!expanded) {
      // A question goes before work, as there is room for one marker and the question is what
      // needs the user.
      if (asks)
        marker = small_text("", "?", v.p.warning_text);
      else if (works)
        marker = agent_state_dot(div().w(px(5)).h(px(5)).rounded(9999), v.p.accent, true);
    }
    bool any_busy =
        std::ranges::any_of(open, [](const AgentNode* c) { return busy(c->agent->state); });
    Div block = guided(group_head(v, key, head, true, 26, std::move(marker)),
                       dim(v.p.worker, any_busy), expanded);
    if (expanded) {
      block.child(render_window_list(v, list_machine, agent.session, open, workers, depth,
                                     !finished.empty()));
      if (!finished.empty()) {
        std::string done_key =
            fold_group_key(node_machine, slug, agent.session, agent.id, GroupKind::Workers, true);
        bool done_open = group_expanded(*v.m.agents.folds, done_key, false);
        // The head ends the connector while it is folded; when it is open, the finished rows drawn
        // after it do.
        block.child(tree_connector(
            group_head(v, done_key, fmt::format("Completed ({})", finished.size()), false, 0,
                       std::nullopt),
            row_sizes(v.m.width).indent, depth, !done_open, false, dim(v.p.worker, false)));
        if (done_open)
          block.child(
              render_window_list(v, list_machine, agent.session, finished, {}, depth, false));
      }
    }
    out.child(std::move(block));
  }
  team_group(v, list_machine, node_machine, agent, depth, out);
  // Subagent rows set their own left padding instead of hanging on a connector, so they are given
  // the depth of the agent and not that of its children. The test for 0 keeps the unsigned depth
  // from wrapping round.
  subagent_group(v, node_machine, agent, depth == 0 ? 0 : depth - 1, out);
  return out;
}

}  // namespace

// Gives the 10 px cell even without an agent, so that the names of all rows start at the same
// place. In a tree each agent has its dot; outside one, only a row that is not nested shows it,
// and only while its agent works without a prompt.
Div state_cell(ViewCx& v, const AgentPane* agent, RowPlace place, const std::string& id) {
  Div cell = div();
  cell.id(id);
  cell.w(px(10)).flex_shrink_0().flex().items_center().justify_center().text_color(v.p.muted_text);
  if (!agent) return cell;
  if (place.tree)
    cell.child(agent_dot(v, *agent));
  else if (!place.nested && agent->state == "working" && !agent->prompt)
    cell.child(
        agent_state_dot(div().w(px(6)).h(px(6)).rounded(9999), state_color(v, "working"), true));
  return cell;
}

// Adds an agent's orchestration marks to a window row in order: the other-machine mark, the team
// badge or the name of its coordinator, then a mark for the workers it leads. A window without an
// agent is left as it is.
void orch_rows(ViewCx& v, const MachineTarget& machine, const std::string& session, int64_t window,
               RowPlace place, bool compact_badge, Div& row) {
  const AgentWorld& w = world(v);
  const AgentPane* a = find_window_agent(w, machine, session, window);
  if (!a) return;
  std::string rk = fmt::format("{}-{}-{}", debug_part(machine), session, window);
  auto team = worker_team_count(w, machine, *a);
  bool leading = team.first;
  size_t count = team.second;
  float spacing = v.m.width < 300 ? 2 : 4;
  auto label = worker_coordinator_label(w, machine, *a);
  auto badge = [&] {
    row.child(theme::workers_count_badge("orch-team-" + rk, count, spacing, compact_badge, v.p));
  };
  if (label) {
    std::string tooltip =
        label->machine ? fmt::format("Worker of {} on {}. Right-click to release it.", label->label,
                                     *label->machine)
                       : fmt::format("Worker of {}. Right-click to release it.", label->label);
    // The coordinator's name is left out for a nested row on the same machine, because the row
    // already stands beneath it. Across machines it is kept even there.
    std::optional<std::string> parent;
    if (label->machine)
      parent = fmt::format("\u21b3 {} \u00b7 {}", label->label, *label->machine);
    else if (!place.nested)
      parent = fmt::format("\u21b3 {}", label->label);
    if (label->machine) {
      row.child(div()
                    .id("orch-cross-" + rk)
                    .tooltip(tip("Its coordinator is on another machine"))
                    .text_size(px(10))
                    .text_color(v.p.coordinator)
                    .child(text("\u25a2")));
      // With a coordinator elsewhere the badge comes right after the machine mark; in the other
      // cases the test further down adds it. The two conditions exclude each other, so the badge
      // is never drawn twice.
      if (leading) badge();
    }
    // The team badge takes the room of the name, so an agent that leads a team does not show its
    // coordinator here.
    if (parent && !leading)
      row.child(div()
                    .id("orch-parent-" + rk)
                    .max_w(px(110))
                    .truncate()
                    .text_size(px(10))
                    .text_color(v.p.coordinator)
                    .tooltip(tip(tooltip))
                    .child(text(shown_name(*parent))));
  }
  if ((!label || !label->machine) && leading) badge();
  auto workers = workers_of_coordinator(w, machine, a->id);
  if (workers.empty()) return;
  // At the top of a tree the workers are listed right below, so the word is enough. Other rows get
  // a count such as "2↓" with the names in its tooltip, unless the team badge already gives a
  // number.
  if (place.tree && !place.nested) {
    row.child(div()
                  .id("orch-chip-" + rk)
                  .text_size(px(10))
                  .border(1)
                  .border_color(v.p.coordinator)
                  .text_color(v.p.coordinator)
                  .rounded(4)
                  .px_(px(spacing))
                  .child(text("coordinator")));
  } else if (!leading) {
    std::string names;
    for (const auto& e : workers) {
      std::string n = session_agent_details(w, e.machine, e.pane->id);
      // Workers on the coordinator's machine go by name alone, others get the machine behind it:
      // "Coordinates 2 workers: a, b (Box)".
      if (!(e.machine == machine)) n = fmt::format("{} ({})", n, name_of(e.machine, w));
      names += (names.empty() ? "" : ", ") + n;
    }
    std::string count_text =
        workers.size() == 1 ? std::string("1 worker") : fmt::format("{} workers", workers.size());
    row.child(div()
                  .id("orch-workers-" + rk)
                  .text_size(px(10))
                  .text_color(v.p.coordinator)
                  .tooltip(tip(fmt::format("Coordinates {}: {}", count_text, names)))
                  .child(text(fmt::format("{}\u2193", workers.size()))));
  }
}

// Adds "Release from" and, where roles may be set, "Set role…" to a window's menu. The items are
// added only for a worker with a parent, the same condition that role_line uses, and nothing is
// added while the world is unknown.
void agent_menu_items(ViewCx& v, const WindowKey& key, std::vector<Div>& items) {
  if (!v.m.agents.world) return;
  const AgentWorld& w = world(v);
  const AgentPane* a = find_window_agent(w, key.machine, key.session, key.window);
  if (!a || !a->orch || a->orch->role != "worker" || a->orch->parent.empty()) return;
  auto label = worker_coordinator_label(w, key.machine, *a);
  if (!label) return;
  std::string item = label->machine
                         ? fmt::format("Release from {} ({})", label->label, *label->machine)
                         : fmt::format("Release from {}", label->label);
  auto coordinator = worker_coordinator(w, key.machine, *a);
  // Release needs two machines, the worker's and the coordinator's. If the coordinator is not
  // found, the worker's own stands in for it.
  MachineTarget second = coordinator ? coordinator->machine : key.machine;
  Div release = menu_item(v, "win-menu-release", item, v.p.text);
  on_press(release, v.a,
           [key, pane = a->id, name = session_agent_details(w, key.machine, a->id), second](
               SidebarActions& s, EventContext& c) {
             s.close_menus(c);
             s.release_worker(key.machine, pane, name, second, c);
           });
  items.push_back(std::move(release));
  // The same question as in role_line, asked of the same address, so the menu and the "No role"
  // line agree on whether a role can be set.
  PaneAddress addr = orch_pane_address(w, key.machine, *a);
  if (v.m.agents.roles_allowed && v.m.agents.roles_allowed(addr.machine)) {
    Div role = menu_item(v, "win-menu-role", "Set role\u2026", v.p.text);
    on_press(role, v.a, [key](SidebarActions& s, EventContext& c) {
      s.close_menus(c);
      s.begin_role_edit(key, c);
    });
    items.push_back(std::move(role));
  }
}

void session_windows(ViewCx& v, const MachineTarget& machine, const SessionRowData& s,
                     Div& column) {
  // Until the agents are known the windows are drawn as plain rows, with no nesting, so the list
  // is complete from the start.
  if (!v.m.agents.world) {
    for (const auto& w : s.windows) column.child(window_row(v, machine, s.name, s.current, w, {}));
    return;
  }
  const AgentWorld& w = world(v);
  for (const auto& win : s.windows) {
    // This window is drawn in the tree of the agent it is nested under. Without the skip it would
    // appear twice.
    if (window_nest_parent(w, machine, s.name, win.index)) continue;
    const AgentPane* a = find_window_agent(w, machine, s.name, win.index);
    if (!a) {
      column.child(window_row(v, machine, s.name, s.current, win, {}));
      continue;
    }
    // An agent's window with its tree is a block of its own: far out of
    // view it is its room alone, as session blocks are.
    std::string id = fmt::format("winblock-{}-{}-{}", machine_id_part(machine), s.name, win.index);
    Div block = div();
    block.id(id).flex_col().gap(px(1));
    if (v.m.block_bounds) {
      ui::BoundsHandle seen = v.m.block_bounds(id);
      block.track_bounds(seen);
      if (v.m.list_bounds && far_out_of_view(seen->bounds, v.m.list_bounds->bounds)) {
        // The block keeps its last height, so the scroll position holds while its tree is not
        // built at all.
        block.h(px(seen->bounds.size.height)).flex_shrink_0();
        column.child(std::move(block));
        continue;
      }
    }
    block.child(window_row(v, machine, s.name, s.current, win, {true, 0, false, false}));
    if (auto role = role_line(v, machine, s.name, win.index, "")) block.child(std::move(*role));
    // Stands in when there is no function for the children. It is static so that the reference
    // below has something lasting to refer to.
    static const std::vector<AgentNode> none;
    const auto& children = v.m.agents.children ? v.m.agents.children(machine, *a) : none;
    std::vector<const OrphanEntry*> workers;
    // An orphan whose coordinator address is still known to be this pane hangs here. One without
    // such an address is left to orphan_rows_of_machine.
    for (const auto& o : v.m.agents.orphans)
      if (o.run_coordinator && *o.run_coordinator == PaneAddress{machine, a->id})
        workers.push_back(&o);
    block.child(render_agents_tree(v, machine, machine, *a, children, workers, 1));
    column.child(std::move(block));
  }
}

// Fills lines, moves it into row, and then adds the badges to row. Everything meant for lines must
// be in it before that move, because it is empty afterwards.
void session_agent_parts(ViewCx& v, const MachineTarget& machine, const SessionRowData& s,
                         Div& lines, Div& row) {
  std::string sk = fmt::format("{}-{}", machine_id_part(machine), s.name);
  const AgentList* agents = v.m.agents.world && v.m.agents.world->map
                                ? v.m.agents.world->map->agents_of(machine)
                                : nullptr;
  SessionActivity act = session_activity(agents, s.name);
  if (act.any()) {
    Div line = div();
    line.id("activity-" + sk).flex_row().gap(px(4)).pl(px(14)).text_size(rems(0.75f)).truncate();
    auto parts = session_activity_parts(act);
    // One colour for each part, by position. session_activity_parts leaves out zero counts and
    // gives asking, working, subagents in that order, so the three tests must follow it exactly:
    // with 0 asking and 2 working, the first colour has to be the accent. A part without a
    // matching entry here would read past the end.
    std::vector<Hsla> colors;
    if (act.asking) colors.push_back(v.p.warning_text);
    if (act.working) colors.push_back(v.p.accent);
    if (act.subagents) colors.push_back(v.p.subagent);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) line.child(div().text_color(v.p.muted_text).child(text("\u00b7")));
      line.child(div().text_color(colors[i]).whitespace_nowrap().child(text(parts[i])));
    }
    if (act.headline) {
      line.child(div().text_color(v.p.muted_text).child(text("\u00b7")));
      line.child(
          div().min_w(px(0)).truncate().text_color(v.p.muted_text).child(text(*act.headline)));
    }
    lines.child(std::move(line));
  } else if (!s.command.empty()) {
    // The session's command is a fallback, shown only when no agent in the session is doing
    // anything.
    lines.child(div()
                    .id("cmd-" + sk)
                    .pl(px(14))
                    .truncate()
                    .text_size(rems(0.75f))
                    .text_color(v.p.muted_text)
                    .child(text(shown_name(s.command))));
  }
  row.child(std::move(lines));
  if (machine.local && v.m.agents.questions) {
    size_t n = 0;
    // The map has one entry for each window that asks, so this counts windows and not prompts, as
    // the badge's text says.
    for (const auto& [k, _] : *v.m.agents.questions) n += k.first == s.name;
    if (n) row.child(question_badge("ask-session-" + s.name, session_question_text(n), v.p));
  }
  if (s.agents == 0) return;
  std::vector<AgentTally> entries;
  // For this machine the tallies are already in the model. For another they are counted here from
  // its agent list, over all its sessions, and one entry is picked out.
  if (machine.local && v.m.agents.tallies) {
    auto it = v.m.agents.tallies->find(s.name);
    if (it != v.m.agents.tallies->end()) entries = it->second;
  } else if (agents) {
    auto t = tally_by_key(*agents);
    auto it = t.find(s.name);
    if (it != t.end()) entries = it->second;
  }
  // The session reports agents but none was tallied, for instance because their list is not there.
  // One nameless entry carries the bare count, and the empty name then selects the general
  // tooltip, such as "3 coding agents".
  if (entries.empty()) entries.push_back({"", "generic-agent", s.agents});
  std::string tooltip;
  if (entries[0].agent.empty()) {
    tooltip = fmt::format("{} coding agents", s.agents);
  } else {
    for (const auto& e : entries)
      tooltip += (tooltip.empty() ? "" : " \u00b7 ") +
                 fmt::format("{} {}", agent_display_name(e.agent), e.count);
  }
  Div badge = div();
  badge.id("agents-" + sk)
      .flex_row()
      .items_center()
      .gap(rems(0.25f))
      .px_(rems(0.125f))
      .text_size(px(10))
      .text_color(v.p.muted_text)
      .border(1)
      .border_color(v.p.border)
      .rounded(4)
      .tooltip(tip(tooltip));
  for (const auto& e : entries)
    badge.child(
        div()
            .flex_row()
            .items_center()
            .gap(px(1))
            .child(command_icon(e.icon.empty() ? "generic-agent" : e.icon, 11, v.p.muted_text))
            .child(text(std::to_string(e.count))));
  row.child(std::move(badge));
}

// Shows the orphans that no window of this machine takes in: those without a coordinator address.
// The others are drawn by session_windows under the agent that address names.
void orphan_rows_of_machine(ViewCx& v, const MachineTarget& machine, Div& body) {
  for (const auto& o : v.m.agents.orphans)
    if (o.worker.machine == machine && !o.run_coordinator)
      body.child(div().pl(rems(0.25f)).child(worker_row(v, o)));
}

// The note's second value says whether it is plain news; when it is false the text is in the error
// colour. The role field is independent of the note and comes after it.
void sidebar_note(ViewCx& v, Div& list) {
  if (v.m.note)
    list.child(div()
                   .id("side-note")
                   .px_(px(8))
                   .py(px(4))
                   .rounded(4)
                   .text_size(rems(0.75f))
                   .text_color(v.m.note->second ? v.p.text : v.p.error)
                   .bg(theme::surface_tint(v.p, 1))
                   .child(text(v.m.note->first)));
  if (v.m.role_field) list.child(div().id("side-role-box").px_(px(4)).child(v.m.role_field()));
}

}  // namespace desktop::sidebar::view

namespace desktop::sidebar {

void window_orch_badges(const AgentWorld& world, const theme::Palette& p,
                        const MachineTarget& machine, const std::string& session, int64_t window,
                        ui::Div& row) {
  // A bare model with just the world is enough for orch_rows, which reads nothing else from it but
  // the width. The empty actions pointer will do because those marks have tooltips and no clicks;
  // a handler added there would need real actions. Model and context are locals, so nothing put
  // into row may refer to them.
  SidebarModel m;
  m.agents.world = &world;
  std::shared_ptr<SidebarActions> none;
  view::ViewCx v{m, none, p};
  view::orch_rows(v, machine, session, window, view::RowPlace{}, false, row);
}

}  // namespace desktop::sidebar
