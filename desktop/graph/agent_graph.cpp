/*
 * Merges agents of other machines into a copy of a share's graph, then answers lookups, lays out
 * trees and judges drops. The build goes down from local panes to remote workers with their
 * subagents and teams, then up from local panes to remote coordinators. One set of seen ids runs
 * through both passes, so the first path to reach a remote node decides its parent. Node ids of
 * remote panes are "machine/pane", while a parent on the pane's own machine is named by the bare
 * pane id.
 */
#include "desktop/graph/agent_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "desktop/core/share/orch_calls.h"

namespace desktop::graph {

namespace {

struct Split {
  std::string_view before, after;
  bool has = false;
};

// Only the first slash splits: "box/%1/a1" gives "box" and "%1/a1". Without a slash the whole text
// is in `after` and `has` is false.
Split split_first_slash(std::string_view s) {
  size_t i = s.find('/');
  if (i == std::string_view::npos) return {{}, s, false};
  return {s.substr(0, i), s.substr(i + 1), true};
}

const records::AgentPane* pane_by_id(const MachineAgents& row, std::string_view id) {
  for (const auto& p : row.panes)
    if (p.id == id) return &p;
  return nullptr;
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

// Team members and listed teammates of a lead pane.
void add_team(Graph& g, std::set<std::string>& seen, const MachineAgents& row,
              const records::AgentPane& lead, const std::string& lead_id) {
  std::vector<std::string> member_names;
  for (const records::AgentPane* m : teammates_except(row, lead)) {
    GraphNode n = pane_node(row, *m, lead_id);
    n.role = "teammate";
    if (m->team && !m->team->member.empty()) n.label = m->team->member;
    // Noted before the `seen` test, so a member whose pane is already in the graph still keeps its
    // listed entry out below.
    if (m->team) member_names.push_back(m->team->member);
    if (!seen.insert(n.id).second) continue;
    std::string id = n.id;
    g.nodes.push_back(std::move(n));
    push_unique_edge(g, lead_id, id, "team");
    add_subagent_nodes(g, seen, row, *m, id);
  }
  if (!lead.teammates) return;
  for (const auto& t : *lead.teammates) {
    if (std::find(member_names.begin(), member_names.end(), t.name) != member_names.end()) continue;
    // "box/%1" and "bob" give "box/%1/tm-bob". No pane backs this node, so it borrows the lead's
    // agent and session.
    std::string id = fmt::format("{}/tm-{}", lead_id, t.name);
    if (!seen.insert(id).second) continue;
    GraphNode n;
    n.id = id;
    n.kind = "teammate";
    n.agent = lead.agent;
    n.label = t.name;
    n.state = t.state;
    n.role = "teammate";
    n.parent = lead_id;
    n.session = lead.session;
    n.remoteMachine = row.machine;
    n.remoteMachineName = row.display_name;
    g.nodes.push_back(std::move(n));
    push_unique_edge(g, lead_id, id, "team");
  }
}

}  // namespace

bool is_pane_reference(std::string_view parent) {
  auto s = split_first_slash(parent);
  return s.has && !s.after.empty() && s.after.front() == '%';
}

std::vector<std::string> local_pane_ids(const std::vector<GraphNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes)
    if (n.kind == "pane" && n.remoteMachine.empty()) out.push_back(n.id);
  return out;
}

std::vector<const MachineAgents*> other_online_machines(const std::vector<MachineAgents>& rows,
                                                        std::string_view graph_machine) {
  std::vector<const MachineAgents*> out;
  for (const auto& r : rows)
    if (r.online && !r.machine.empty() && r.machine != graph_machine) out.push_back(&r);
  return out;
}

std::vector<const records::AgentPane*> teammates_except(const MachineAgents& row,
                                                        const records::AgentPane& lead) {
  std::vector<const records::AgentPane*> out;
  for (const auto& p : row.panes) {
    if (&p == &lead || p.id == lead.id) continue;
    // `leadPane` is compared with the bare pane id, so a lead and its teammates are matched within
    // one machine's row.
    if (p.team && p.team->role == "teammate" && p.team->leadPane == lead.id) out.push_back(&p);
  }
  return out;
}

std::vector<std::string> local_run_ids(const std::vector<GraphNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes)
    if (n.remoteMachine.empty() && !n.run.empty()) out.push_back(n.run);
  return out;
}

// The kind is part of an edge's identity: one pair may have both an "orch" and a "team" edge.
void push_unique_edge(Graph& g, std::string from, std::string to, std::string kind) {
  for (const auto& e : g.edges)
    if (e.from == from && e.to == to && e.kind == kind) return;
  g.edges.push_back({std::move(from), std::move(to), std::move(kind)});
}

GraphNode pane_node(const MachineAgents& row, const records::AgentPane& pane, std::string parent) {
  GraphNode n;
  n.id = fmt::format("{}/{}", row.machine, pane.id);
  n.kind = "pane";
  n.agent = pane.agent;
  n.parent = std::move(parent);
  // The first name that is not empty wins: the row's label, the orch name, the title, then the
  // pane id.
  auto label = row.pane_labels.find(pane.id);
  if (label != row.pane_labels.end() && !label->second.empty())
    n.label = label->second;
  else if (pane.orch && !pane.orch->name.empty())
    n.label = pane.orch->name;
  else if (!pane.title.empty())
    n.label = pane.title;
  else
    n.label = pane.id;
  // An open prompt hides the reported state: a "working" pane with one shows "waiting".
  n.state = pane.prompt ? "waiting" : pane.state;
  n.window = pane.window;
  n.pane = pane.pane;
  n.since = pane.since;
  n.session = pane.session;
  if (pane.orch) {
    const auto& o = *pane.orch;
    n.role = o.role;
    n.run = o.run;
    n.done = o.done;
    n.worktree = o.worktree;
    n.adopted = o.adopted;
    n.about = o.about;
    n.brief = o.brief;
    n.briefState = o.briefState;
    n.briefAt = o.briefAt;
  }
  // Counts direct workers in this row, whose parent is the bare pane id. The team is set only if
  // the pane has a parent too: %4 under %1, with %5 and %6 below it, gets 2 members.
  uint32_t members = 0;
  for (const auto& p : row.panes)
    if (p.orch && p.orch->parent == pane.id) ++members;
  if (members >= 1 && pane.orch && !pane.orch->parent.empty())
    n.team = records::TeamLead{pane.orch->run, members};
  n.remoteMachine = row.machine;
  n.remoteMachineName = row.display_name;
  return n;
}

void add_subagent_nodes(Graph& g, std::set<std::string>& seen, const MachineAgents& row,
                        const records::AgentPane& pane, const std::string& node_id) {
  if (!pane.subagents) return;
  for (const auto& item : pane.subagents->items) {
    std::string id = fmt::format("{}/{}", node_id, item.id);
    if (!seen.insert(id).second) continue;
    GraphNode n;
    n.id = id;
    n.kind = "subagent";
    n.agent = item.type.empty() ? "subagent" : item.type;
    n.label = !item.description.empty() ? item.description : item.type;
    n.state = item.state;
    n.startedAt = item.startedAt;
    n.endedAt = item.endedAt;
    n.parent = node_id;
    n.session = pane.session;
    n.remoteMachine = row.machine;
    n.remoteMachineName = row.display_name;
    g.nodes.push_back(std::move(n));
    push_unique_edge(g, node_id, id, "subagent");
  }
}

Graph build_agent_graph(const Graph& share, std::string_view graph_machine,
                        const std::vector<MachineAgents>& rows) {
  Graph g = share;
  if (graph_machine.empty()) return g;
  std::set<std::string> seen;
  for (const auto& n : share.nodes) seen.insert(n.id);
  const auto local = local_pane_ids(share.nodes);
  const auto remote = other_online_machines(rows, graph_machine);

  for (const MachineAgents* row : remote) {
    struct Entry {
      std::string pane;
      std::string parent;
      int depth;
    };
    // Last in, first out: if %1 and %2 both hang from a local pane, %2 and what lies below it
    // enter the graph first.
    std::vector<Entry> stack;
    for (const auto& p : row->panes) {
      if (!p.orch) continue;
      auto s = split_first_slash(p.orch->parent);
      // A root must name a pane of this graph: for graph machine "me", "me/%7" passes when %7 is
      // local, while a bare "%7" means a pane of the row's own machine.
      if (!s.has || s.before != graph_machine || local.empty()) continue;
      if (std::find(local.begin(), local.end(), s.after) == local.end()) continue;
      stack.push_back({p.id, std::string(s.after), 0});
    }
    while (!stack.empty()) {
      Entry e = std::move(stack.back());
      stack.pop_back();
      const records::AgentPane* pane = pane_by_id(*row, e.pane);
      if (!pane) continue;
      GraphNode n = pane_node(*row, *pane, e.parent);
      // A node the share already holds, or an earlier path added, keeps its place, and nothing
      // below it is walked from here.
      if (!seen.insert(n.id).second) continue;
      std::string id = n.id;
      g.nodes.push_back(std::move(n));
      bool worker = pane->orch && pane->orch->role == "worker";
      push_unique_edge(g, e.parent, id, worker ? "orch" : "spawn");
      add_subagent_nodes(g, seen, *row, *pane, id);
      // Teammates enter before the lead's workers are popped, so a pane that is both stays a
      // teammate and its own workers are not walked.
      if (pane->team && pane->team->role == "lead") add_team(g, seen, *row, *pane, id);
      // Roots have depth 0, so depths 0 to 3 are drawn: in a chain from %1 to %5, %4 is added but
      // does not push %5.
      if (e.depth + 1 < kRemoteLevels) {
        for (const auto& w : row->panes)
          if (w.orch && w.orch->parent == pane->id) stack.push_back({w.id, id, e.depth + 1});
      }
    }
  }

  if (!remote.empty()) {
    // Walks `share.nodes`, as the inserts below would invalidate iterators over `g.nodes`.
    for (const auto& n : share.nodes) {
      if (n.kind != "pane") continue;
      auto s = split_first_slash(n.parent);
      if (!s.has || s.after.empty() || s.after.front() != '%' || s.before == graph_machine)
        continue;
      const MachineAgents* row = nullptr;
      for (const MachineAgents* r : remote)
        if (r->machine == s.before) {
          row = r;
          break;
        }
      if (!row) continue;
      const records::AgentPane* pane = pane_by_id(*row, s.after);
      if (!pane) continue;
      std::string key = fmt::format("{}/{}", s.before, s.after);
      // A new coordinator goes to the front, so the last one found comes first. The edge below is
      // added even if the node was there, as several local panes may share a coordinator.
      if (seen.insert(key).second) g.nodes.insert(g.nodes.begin(), pane_node(*row, *pane, ""));
      push_unique_edge(g, key, n.id, "orch");
    }
  }
  return g;
}

// The pointer leads into `g.nodes` and may dangle once nodes are added.
const GraphNode* find_node(const Graph& g, std::string_view id) {
  for (const auto& n : g.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

std::string node_label(const Graph* g, std::string_view id) {
  if (g) {
    if (const GraphNode* n = find_node(*g, id))
      return n->label.empty() ? std::string(id) : n->label;
  }
  // Only an id that is not in the graph gets here; a node with an empty label has already returned
  // its id.
  if (is_pane_reference(id)) return core::session_display_name(id);
  return std::string(id);
}

std::string node_session(const Graph* g, const std::map<std::string, std::string>& node_sessions,
                         std::string_view own_session, std::string_view id) {
  auto it = node_sessions.find(std::string(id));
  if (it != node_sessions.end()) return it->second;
  if (g) {
    if (const GraphNode* n = find_node(*g, id); n && !n->session.empty()) return n->session;
  }
  return std::string(own_session);
}

// None stands both for a local node and for an id that is not in the graph.
std::optional<std::string> node_machine(const Graph* g, std::string_view id) {
  if (!g) return std::nullopt;
  const GraphNode* n = find_node(*g, id);
  if (!n || n->remoteMachine.empty()) return std::nullopt;
  return n->remoteMachine;
}

std::optional<std::string> brief_state_label(std::string_view brief, std::string_view state) {
  if (state == "asked") return std::string("Brief asked");
  if (state != "answered" || trim(brief).empty()) return std::nullopt;
  // Some line is known to hold text here, as `trim(brief)` was not empty, so the loop returns from
  // inside.
  size_t pos = 0;
  while (pos <= brief.size()) {
    size_t end = brief.find('\n', pos);
    std::string_view line =
        brief.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!is_blank(line)) return fmt::format("Brief: {}", trim(line));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

// `counter`, `placed` and `visited` belong to the caller: passing the same ones for several roots
// sets their trees side by side.
float layout_slots(const std::string& root,
                   const std::map<std::string, std::vector<std::string>>& children, float& counter,
                   std::map<std::string, LayoutEntry>& placed, std::set<std::string>& visited) {
  // Each frame: an id, its depth and the next child to place. Children are
  // placed in order; a parent is recorded once its last child is.
  struct Frame {
    // Points into `root` or `children`, so neither may change during the walk.
    const std::string* id;
    uint32_t depth;
    size_t next = 0;
    std::vector<float> slots;
  };
  static const std::vector<std::string> kNone;
  auto kids = [&](const std::string& id) -> const std::vector<std::string>& {
    auto it = children.find(id);
    return it == children.end() ? kNone : it->second;
  };
  // Gives the slot when it is known at once; none means a frame was pushed and the slot comes
  // later.
  auto visit = [&](const std::string& id, uint32_t depth,
                   std::vector<Frame>& stack) -> std::optional<float> {
    if (visited.contains(id)) {
      auto it = placed.find(id);
      // An id visited but not placed is still open on the stack: with p → a → p, a gets 0 for p
      // instead of walking it again.
      return it == placed.end() ? 0.0f : it->second.slot;
    }
    visited.insert(id);
    if (kids(id).empty()) {
      float slot = counter;
      counter += 1;
      placed[id] = {slot, depth};
      return slot;
    }
    stack.push_back({&id, depth});
    return std::nullopt;
  };
  std::vector<Frame> stack;
  if (auto s = visit(root, 0, stack)) return *s;
  float result = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto& list = kids(*f.id);
    if (f.next < list.size()) {
      const std::string& child = list[f.next++];
      // Taken before `visit`, whose push may move the frames and leave `f` dangling; `f` is used
      // afterwards only when nothing was pushed.
      uint32_t depth = f.depth + 1;
      // A child placed at once leaves `f` in place; one pushed is walked next.
      if (auto s = visit(child, depth, stack)) f.slots.push_back(*s);
      continue;
    }
    // Only ids with children get a frame and each child adds one slot, so `slots` is not empty.
    // Children at 0, 1 and 2 give 1; children at 0 and 1 give 0.5.
    float slot = (f.slots.front() + f.slots.back()) / 2;
    placed[*f.id] = {slot, f.depth};
    stack.pop_back();
    if (stack.empty())
      result = slot;
    else
      stack.back().slots.push_back(slot);
  }
  return result;
}

namespace {

const GraphEdge* first_orch_into(const Graph& g, std::string_view to) {
  for (const auto& e : g.edges)
    if (e.kind == "orch" && e.to == to) return &e;
  return nullptr;
}

// The longest chain of "orch" edges down from `id`, cut at 32 levels.
int orch_height(const Graph& g, std::string_view id) {
  struct Frame {
    std::string_view id;
    int depth;
  };
  int best = 0;
  std::vector<Frame> stack{{id, 0}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    best = std::max(best, f.depth);
    // Ends the walk on a ring of edges, whose height then comes out as 32.
    if (f.depth >= 32) continue;
    for (const auto& e : g.edges)
      if (e.kind == "orch" && e.from == f.id) stack.push_back({e.to, f.depth + 1});
  }
  return best;
}

}  // namespace

// `a` is the pane that would become a worker of `b`. The test for another machine comes before the
// adoption rules and looks at `b` only.
DropTip drop_tip(const Graph& g, std::string_view a, std::string_view b) {
  std::string la = node_label(&g, a), lb = node_label(&g, b);
  if (const GraphNode* nb = find_node(g, b); nb && !nb->remoteMachine.empty())
    return {fmt::format("{} is on another machine: drop on it in the sidebar", lb), false};
  auto refuse = [&](Refusal r) { return DropTip{adoption_refusal_message(r, la, lb), false}; };
  if (a == b) return refuse(Refusal::OwnWorker);
  if (const GraphEdge* up = first_orch_into(g, a); up && up->from == b)
    return refuse(Refusal::AlreadyWorksFor);
  // `level` is the number of agents that would be above `a`: 1 when `b` works for no one, and one
  // more for each coordinator over it.
  int level = 1;
  std::string_view cur = b;
  for (int steps = 0;; ++steps) {
    if (steps >= 32) {
      // A walk this long is taken for a ring, and the level is set high enough to be refused as
      // too deep.
      level = 34;
      break;
    }
    const GraphEdge* up = first_orch_into(g, cur);
    if (!up) break;
    if (up->from == a) return refuse(Refusal::WouldGoRound);
    cur = up->from;
    ++level;
  }
  // The workers `a` brings count too: B under Q under P gives level 3, so with a limit of 4 a
  // height of 1 passes, while 2 makes 5 and is refused.
  if (level + orch_height(g, a) > kMaxAbove) return refuse(Refusal::TooDeep);
  return {sidebar::adoption_tip_text(Refusal::Allowed, la, lb), true};
}

std::string agent_busy_note(const records::Adopted& answer, std::string_view worker,
                            std::string_view coordinator, std::string_view worker_pane) {
  std::string text =
      fmt::format("{} is now a worker of {}, with its conversation so far.", worker, coordinator);
  std::vector<std::string> untold;
  if (answer.told) {
    for (const auto& [pane, how] : *answer.told) {
      // Being told at turn end is not a failure; the busy sentence at the end covers it.
      if (how == "ok" || how == "at turn end") continue;
      untold.push_back(std::string(pane == worker_pane ? worker : coordinator));
    }
  }
  bool busy = core::waits_for_turn_end(answer, std::string(worker_pane));
  if (untold.empty() && !busy) return text + " Both were told.";
  if (!untold.empty()) {
    std::string names;
    for (const auto& n : untold) names += (names.empty() ? "" : ", ") + n;
    text += fmt::format(" Not told: {}. {} gives it work with qv worker send {} \"\u2026\".", names,
                        coordinator, answer.name.empty() ? std::string(worker) : answer.name);
  }
  if (busy) text += " It is working, so it is told once its turn ends.";
  return text;
}

}  // namespace desktop::graph
