// The graph of a session's agents and the list of sessions that have links.
#include "qv/watch/graph.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/runes.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace {
// The key under which a node's team is written, taken from the shared field table so that to_json
// and fromJSON cannot drift apart.
constexpr auto kTeam = base::wire::graph_node_team_field<wire::GraphNodeNames>().key;
}  // namespace

// One key holds either kind of team: an object for an orchestration team, a text for an agent
// team. If a node has both, the object wins and the name is not written; if it has neither, the
// key is left out.
void to_json(ojson& j, const GraphNode& n) {
  j = base::records::write(n);
  if (n.OrchTeam)
    j[std::string(kTeam)] = *n.OrchTeam;
  else if (!n.Team.empty())
    j[std::string(kTeam)] = n.Team;
}

bool fromJSON(const nlohmann::json& j, GraphNode& n) {
  constexpr base::records::Rules rules{.strict = true, .floats_as_integers = true};
  if (!base::records::read_into(j, n, rules, "node")) return false;
  // "team": an orchestration team as an object, an agent team as a text.
  if (auto it = j.find(kTeam); it != j.end()) {
    // An object that cannot be read as a team gives an empty OrchTeam and does not fail the node.
    // A value of any other type is ignored.
    if (it->is_object())
      n.OrchTeam = base::records::read<watch::OrchTeam>(*it).value_or(watch::OrchTeam{});
    else if (it->is_string())
      n.Team = it->get<std::string>();
  }
  return true;
}

void to_json(ojson& j, const Graph& g) {
  j = ojson{{"v", 1}};
  base::records::write_into(j, g);
  // Each node is written whole, its team after its table; the edges follow.
  constexpr auto nodesField = std::get<0>(base::wire::graph_nodes_fields<Graph>());
  // This reference points into j, whose ordered object keeps its members in a vector. Adding the
  // edges below may move them, so nodes must not be used after that.
  ojson& nodes = j[std::string(nodesField.key)] = ojson::array();
  for (const auto& n : g.nodes) nodes.push_back(n);
  base::wire::write_fields_into(j, base::wire::graph_edges_fields<Graph>(), g);
}

// Takes the first name that is set, from the most specific to the least: team member, window name,
// orchestration name, agent, command. A window name of spaces is passed over, but one that is used
// is returned untrimmed.
std::string paneLabel(const Pane& p) {
  if (p.team && !p.team->member.empty()) return p.team->member;
  if (!base::runes::trim(p.windowName).empty()) return p.windowName;
  if (p.orch && !p.orch->Name.empty()) return p.orch->Name;
  if (!p.agent.empty()) return p.agent;
  return p.command;
}

namespace {

// Leaves Detail and the parent to the caller, since the task replaces the title for panes of the
// session itself but not for foreign ones.
void copyOrch(GraphNode& n, const Orch& o) {
  n.Role = o.Role;
  n.Run = o.Run;
  n.Done = o.Done;
  n.Summary = o.Summary;
  n.Worktree = o.Worktree;
  n.Fan = o.Fan;
  n.OrchTeam = o.Team;
  n.Adopted = o.Adopted;
  n.About = o.About;
  n.Brief = o.Brief;
  n.BriefState = o.BriefState;
  n.BriefAt = o.BriefAt;
}

GraphNode paneNode(const Pane& p) {
  GraphNode n;
  n.ID = p.id;
  n.Kind = "pane";
  n.Agent = p.agent;
  n.Label = paneLabel(p);
  n.Detail = p.title;
  n.State = p.state;
  n.Since = p.since;
  n.Window = p.window;
  n.WindowName = p.windowName;
  n.Pane = p.pane;
  return n;
}

// A pane of another session: its orchestration fields, no team, its session.
GraphNode foreignNode(const Pane& p) {
  GraphNode n = paneNode(p);
  if (p.orch) copyOrch(n, *p.orch);
  n.Session = p.session;
  return n;
}

std::string parentOf(const Pane& p) {
  return p.orch ? p.orch->Parent : std::string();
}

}  // namespace

// Builds the graph in passes: the session's own panes with the links between them, then parents
// and workers from other sessions, then teammates and subagents that have no pane. Foreign panes
// are followed one step out, so a foreign worker's own workers in other sessions do not appear.
Graph BuildGraph(const std::string& session, const std::vector<Pane>& panes) {
  Graph g;
  g.session = session;
  std::vector<const Pane*> mine;
  for (const auto& p : panes)
    if (p.session == session) mine.push_back(&p);
  std::stable_sort(mine.begin(), mine.end(), [](const Pane* a, const Pane* b) {
    if (a->window != b->window) return a->window < b->window;
    return a->pane < b->pane;
  });
  // Filled before any edge is made, so that a parent which sorts after its worker is still found.
  std::set<std::string> inSession;
  for (const Pane* p : mine) inSession.insert(p->id);
  std::set<std::string> nodes;  // every pane becomes a node at most once

  for (const Pane* p : mine) {
    GraphNode n = paneNode(*p);
    if (p->orch) {
      copyOrch(n, *p->orch);
      if (!p->orch->Task.empty()) n.Detail = p->orch->Task;
      const std::string& parent = p->orch->Parent;
      // A pane that names itself as parent gets no edge, and a parent outside the session is left
      // to the pass below.
      if (!parent.empty() && parent != p->id && inSession.count(parent))
        g.edges.push_back({parent, p->id, "orch"});
    }
    if (p->team) {
      // Comes after copyOrch, so for a pane with both, the role in the agent team replaces the
      // orchestration role.
      n.Role = p->team->role;
      n.Team = p->team->name;
      if (p->team->role == "teammate" && !p->team->leadPane.empty() && p->team->leadPane != p->id &&
          inSession.count(p->team->leadPane))
        g.edges.push_back({p->team->leadPane, p->id, "team"});
    }
    g.nodes.push_back(std::move(n));
    nodes.insert(p->id);
  }

  auto find = [&](const std::string& id) -> const Pane* {
    for (const auto& p : panes)
      if (p.id == id) return &p;
    return nullptr;
  };
  // Parents in other sessions.
  for (const Pane* p : mine) {
    const std::string parent = parentOf(*p);
    if (parent.empty() || inSession.count(parent)) continue;
    const Pane* found = find(parent);
    if (!found) continue;
    if (!nodes.count(found->id)) {
      g.nodes.push_back(foreignNode(*found));
      nodes.insert(found->id);
    }
    g.edges.push_back({parent, p->id, "orch"});
  }
  // Workers in other sessions.
  for (const auto& p : panes) {
    const std::string parent = parentOf(p);
    if (parent.empty() || !inSession.count(parent) || p.session == session) continue;
    if (nodes.count(p.id)) continue;
    g.nodes.push_back(foreignNode(p));
    nodes.insert(p.id);
    g.edges.push_back({parent, p.id, "orch"});
  }

  for (const Pane* p : mine) {
    if (p->team && p->team->role == "lead") {
      // Members that have a pane in this session are nodes already. The lead's other teammates get
      // a node of their own with an id made from the lead's, such as "%1/tm-ann" for "ann" under
      // %1.
      std::set<std::string> placed;
      for (const Pane* q : mine)
        if (q->team && q->team->leadPane == p->id) placed.insert(q->team->member);
      for (const auto& tm : p->teammates) {
        if (placed.count(tm.name)) continue;
        GraphNode n;
        n.ID = p->id + "/tm-" + tm.name;
        n.Kind = "teammate";
        n.Role = "teammate";
        n.Agent = p->agent;
        n.Label = tm.name;
        n.State = tm.state;
        n.Team = p->team->name;
        n.Parent = p->id;
        // The edge copies the id before the node is moved into the list; the other way round it
        // would read a moved-from text.
        g.edges.push_back({p->id, n.ID, "team"});
        g.nodes.push_back(std::move(n));
      }
    }
    // A copy, because the panes are const and the items are sorted by start time here. Items that
    // started together keep their order.
    std::vector<SubagentItem> items = p->subagents.items;
    std::stable_sort(items.begin(), items.end(), [](const SubagentItem& a, const SubagentItem& b) {
      return a.startedAt < b.startedAt;
    });
    for (const auto& it : items) {
      GraphNode n;
      n.ID = p->id + "/" + it.id;
      n.Kind = "subagent";
      n.Agent = p->agent;
      n.Label = it.type.empty() ? "subagent" : it.type;
      n.Detail = it.description;
      n.State = it.state;
      n.Parent = p->id;
      n.StartedAt = it.startedAt;
      n.EndedAt = it.endedAt;
      g.edges.push_back({p->id, n.ID, "subagent"});
      g.nodes.push_back(std::move(n));
    }
  }
  return g;
}

// The set gives each session once, in order of name. A session without edges is left out, and the
// counts include foreign nodes, so one pane can count in the summaries of two sessions.
std::vector<GraphSummary> Graphs(const std::vector<Pane>& panes) {
  std::set<std::string> sessions;
  for (const auto& p : panes) sessions.insert(p.session);
  std::vector<GraphSummary> out;
  for (const auto& s : sessions) {
    Graph g = BuildGraph(s, panes);
    if (g.edges.empty()) continue;
    GraphSummary sum{s, static_cast<int>(g.nodes.size()), static_cast<int>(g.edges.size())};
    for (const auto& n : g.nodes) {
      if (n.State == "working" || n.State == "running") ++sum.working;
      if (n.State == "waiting") ++sum.waiting;
    }
    out.push_back(sum);
  }
  return out;
}

// Counts the workers of each parent first, since a parent may come before its workers in the list,
// and then writes the teams through the pointers. With %2 and %3 naming %1 as parent, %1 gets a
// team of 2, provided its InRun is set.
void markOrchTeams(const std::vector<OrchRef>& panes) {
  std::map<std::string, int> members;
  for (const auto& p : panes)
    if (*p.orch && !(*p.orch)->Parent.empty() && (*p.orch)->Parent != p.id)
      ++members[(*p.orch)->Parent];
  for (const auto& p : panes) {
    if (!*p.orch) continue;
    Orch& o = **p.orch;
    // Cleared first, so that a pane whose workers are gone does not keep the team of an earlier
    // call.
    o.Team.reset();
    auto it = members.find(p.id);
    if (!o.InRun.empty() && it != members.end() && it->second > 0)
      o.Team = OrchTeam{o.Run, it->second};
  }
}

}  // namespace qv::watch
