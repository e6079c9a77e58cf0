// The graph route's records (GET /api/graph): a session's graph (its
// nodes and edges), and the summary of each session whose graph has one.
// The watcher writes them; the desktop reads them. A node is declared over
// a binding (the share spells its members capitalised); the share writes
// its "team", an object or a text, after the others by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

struct GraphEdge {
  std::string from;
  std::string to;
  std::string kind;  // "orch", "team" or "subagent"
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// The summary's counts: the share's plain int, the desktop's u32.
struct GraphShare {
  using Count = int;
};
struct GraphClient {
  using Count = uint32_t;
};

template <class N>
struct GraphSummaryOf {
  using Count = typename N::Count;
  std::string session;
  Count nodes = 0;
  Count edges = 0;
  Count working = 0;
  Count waiting = 0;
  friend bool operator==(const GraphSummaryOf&, const GraphSummaryOf&) = default;
};

// A node's fields, in the desktop's order, over a binding `B` that names
// the member of each: its id, what it is and shows, its team (an object or
// a text, which the share writes apart) and the rest.
template <class B>
constexpr auto graph_node_id_field() {
  return base::records::defaulted("id", B::id);
}
template <class B>
constexpr auto graph_node_id_fields() {
  return std::tuple{graph_node_id_field<B>()};
}
template <class B>
constexpr auto graph_node_head_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("kind", B::kind),      omit_empty("agent", B::agent),
                    defaulted("label", B::label),    omit_empty("detail", B::detail),
                    defaulted("state", B::state),    omit_empty("since", B::since),
                    omit_empty("window", B::window), omit_empty("windowName", B::windowName),
                    omit_empty("pane", B::pane),     omit_empty("role", B::role)};
}
template <class B>
constexpr auto graph_node_team_field() {
  return base::records::defaulted("team", B::team);
}
template <class B>
constexpr auto graph_node_team_fields() {
  return std::tuple{graph_node_team_field<B>()};
}
template <class B>
constexpr auto graph_node_tail_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("parent", B::parent),
                    omit_empty("startedAt", B::startedAt),
                    omit_empty("endedAt", B::endedAt),
                    omit_empty("run", B::run),
                    omit_empty("done", B::done),
                    omit_empty("summary", B::summary),
                    omit_empty("worktree", B::worktree),
                    omit_empty("fan", B::fan),
                    omit_empty("session", B::session),
                    omit_empty("adopted", B::adopted),
                    omit_empty("about", B::about),
                    omit_empty("brief", B::brief),
                    omit_empty("briefState", B::briefState),
                    omit_empty("briefAt", B::briefAt)};
}
template <class B>
constexpr auto graph_node_fields() {
  return std::tuple_cat(graph_node_id_fields<B>(), graph_node_head_fields<B>(),
                        graph_node_team_fields<B>(), graph_node_tail_fields<B>());
}
// What the share writes from its table: every field but "team".
template <class B>
constexpr auto graph_node_share_fields() {
  return std::tuple_cat(graph_node_id_fields<B>(), graph_node_head_fields<B>(),
                        graph_node_tail_fields<B>());
}
// The desktop refuses a node without an id.
template <class B>
constexpr auto graph_node_client_fields() {
  return std::tuple_cat(std::tuple{required_field(graph_node_id_field<B>())},
                        graph_node_head_fields<B>(), graph_node_team_fields<B>(),
                        graph_node_tail_fields<B>());
}

// A graph: its session, nodes and edges in the desktop's order, and its
// sequence number, which the share writes first.
template <class R>
constexpr auto graph_session_fields() {
  return std::tuple{base::records::defaulted("session", &R::session)};
}
template <class R>
constexpr auto graph_nodes_fields() {
  return std::tuple{base::records::defaulted("nodes", &R::nodes)};
}
template <class R>
constexpr auto graph_edges_fields() {
  return std::tuple{base::records::defaulted("edges", &R::edges)};
}
template <class R>
constexpr auto graph_fields() {
  return std::tuple_cat(graph_session_fields<R>(), graph_nodes_fields<R>(),
                        graph_edges_fields<R>());
}
template <class R>
constexpr auto graph_more_fields() {
  return std::tuple{base::records::defaulted("seq", &R::seq)};
}

// A node as the desktop reads it, its team of the type given.
template <class Team>
struct GraphNodeOf {
  std::string id;
  std::string kind;  // "pane", "teammate" or "subagent"
  std::string agent;
  std::string label;
  std::string detail;
  std::string state;
  int64_t since = 0;
  std::optional<int64_t> window;
  std::string windowName;
  std::optional<int64_t> pane;
  std::string role;
  Team team;
  std::string parent;
  int64_t startedAt = 0;
  std::optional<int64_t> endedAt;
  std::string run;
  bool done = false;
  std::string summary;
  std::string worktree;
  std::string fan;
  std::string session;
  bool adopted = false;
  std::string about;
  std::string brief;
  std::string briefState;
  int64_t briefAt = 0;  // Unix seconds
  friend bool operator==(const GraphNodeOf&, const GraphNodeOf&) = default;
};

// The members of a record with the node's fields under their own names.
template <class R>
struct GraphNodeNames {
  static constexpr auto id = &R::id;
  static constexpr auto kind = &R::kind;
  static constexpr auto agent = &R::agent;
  static constexpr auto label = &R::label;
  static constexpr auto detail = &R::detail;
  static constexpr auto state = &R::state;
  static constexpr auto since = &R::since;
  static constexpr auto window = &R::window;
  static constexpr auto windowName = &R::windowName;
  static constexpr auto pane = &R::pane;
  static constexpr auto role = &R::role;
  static constexpr auto team = &R::team;
  static constexpr auto parent = &R::parent;
  static constexpr auto startedAt = &R::startedAt;
  static constexpr auto endedAt = &R::endedAt;
  static constexpr auto run = &R::run;
  static constexpr auto done = &R::done;
  static constexpr auto summary = &R::summary;
  static constexpr auto worktree = &R::worktree;
  static constexpr auto fan = &R::fan;
  static constexpr auto session = &R::session;
  static constexpr auto adopted = &R::adopted;
  static constexpr auto about = &R::about;
  static constexpr auto brief = &R::brief;
  static constexpr auto briefState = &R::briefState;
  static constexpr auto briefAt = &R::briefAt;
};

// As nlohmann's values take them (`json(edge)`), by the same declaration.
template <class J>
void to_json(J& j, const GraphEdge& e);
template <class J, class N>
void to_json(J& j, const GraphSummaryOf<N>& s);

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::GraphEdge> {
  using R = base::wire::GraphEdge;
  static constexpr std::string_view name = "GraphEdge";
  static constexpr auto fields =
      std::tuple{required("from", &R::from), required("to", &R::to), defaulted("kind", &R::kind)};
};

template <class N>
struct base::records::Decl<base::wire::GraphSummaryOf<N>> {
  using R = base::wire::GraphSummaryOf<N>;
  static constexpr std::string_view name = "GraphSummary";
  static constexpr auto fields =
      std::tuple{required("session", &R::session), defaulted("nodes", &R::nodes),
                 defaulted("edges", &R::edges), defaulted("working", &R::working),
                 defaulted("waiting", &R::waiting)};
};

template <class Team>
struct base::records::Decl<base::wire::GraphNodeOf<Team>> {
  static constexpr std::string_view name = "GraphNode";
  static constexpr auto fields =
      base::wire::graph_node_fields<base::wire::GraphNodeNames<base::wire::GraphNodeOf<Team>>>();
};

template <class J>
void base::wire::to_json(J& j, const GraphEdge& e) {
  j = base::records::write<J>(e);
}
template <class J, class N>
void base::wire::to_json(J& j, const GraphSummaryOf<N>& s) {
  j = base::records::write<J>(s);
}

// The route. The graph's nodes are written from the watcher's records in an
// order of their own: the answer is not typed here.
namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> graph{"GET", "/api/graph", "graph"};
}  // namespace base::wire::routes
