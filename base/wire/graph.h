// The graph route's records (GET /api/graph): the edges of a session's
// graph, and the summary of each session whose graph has one. The watcher
// writes them; the desktop reads them. The nodes are declared on each side
// for now (qv/watch/record_fields.h, desktop/records/graph.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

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

template <class J>
void base::wire::to_json(J& j, const GraphEdge& e) {
  j = base::records::write<J>(e);
}
template <class J, class N>
void base::wire::to_json(J& j, const GraphSummaryOf<N>& s) {
  j = base::records::write<J>(s);
}
