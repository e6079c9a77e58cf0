// Every session's graph merged (first session keeps a node, identical edges
// once, failures surface only when nothing came), and the sign-in renewed
// once after a 401 of the graph or the session list.
#include "desktop/graph/graph_tasks.h"

#include <gtest/gtest.h>

#include <atomic>

#include "desktop/core/net/testing.h"
#include "desktop/core/net/url.h"

namespace desktop::graph {
namespace {

using core::testing::LoopbackServer;
using core::testing::QueueThread;
using core::testing::run_task;

// An empty session in a node stands for a graph that does not say where the node lives; the merge
// then has to take the name of the session the graph was read for.
records::Graph graph(std::vector<std::pair<std::string, std::string>> nodes,
                     std::vector<records::GraphEdge> edges) {
  records::Graph g;
  for (auto& [id, session] : nodes) {
    records::GraphNode n;
    n.id = id;
    n.session = session;
    g.nodes.push_back(n);
  }
  g.edges = std::move(edges);
  return g;
}

// Flattens an answer to one line: "!" and the error text, or the nodes with their sessions and
// then the edges, in the order the merge left them, so a comparison checks order too. The at()
// throws when a node has no entry in node_sessions, so a forgotten entry cannot pass unseen.
std::string shape(const base::Result<GraphAnswer>& a) {
  if (!a) return "!" + a.error().text();
  std::string s;
  for (const auto& n : a->graph.nodes) s += n.id + "@" + a->node_sessions.at(n.id) + " ";
  for (const auto& e : a->graph.edges) s += e.from + ">" + e.to + ":" + e.kind + " ";
  return s;
}

TEST(GraphTasks, MergeSessions) {
  using R = base::Result<records::Graph>;
  auto fail = [](const char* t) { return R(std::unexpected(base::Error(t))); };
  struct Case {
    const char* name;
    std::vector<std::string> sessions;
    std::vector<R> answers;
    std::string want;
  };
  std::vector<Case> cases;
  // Both a and b report %1; a is read first, so %1 stays with a and only %2 is added from b.
  cases.push_back({"one agent in two sessions: the first keeps it",
                   {"a", "b"},
                   {graph({{"%1", ""}}, {}), graph({{"%1", ""}, {"%2", ""}}, {})},
                   "%1@a %2@b "});
  cases.push_back(
      {"a node's own session wins", {"a"}, {graph({{"%1", "other"}}, {})}, "%1@other "});
  // The orch edge comes in both answers and is kept once; the team edge joins the same two nodes
  // but differs in kind, so it counts as another edge.
  cases.push_back({"identical edges once, other kinds kept",
                   {"a", "b"},
                   {graph({{"%1", ""}}, {{"%1", "%2", "orch"}}),
                    graph({{"%2", ""}}, {{"%1", "%2", "orch"}, {"%1", "%2", "team"}})},
                   "%1@a %2@b %1>%2:orch %1>%2:team "});
  cases.push_back({"one of three failing: no failure",
                   {"a", "b", "c"},
                   {graph({{"%1", ""}}, {}), fail("boom"), graph({{"%3", ""}}, {})},
                   "%1@a %3@c "});
  cases.push_back(
      {"all failing: the first failure", {"a", "b"}, {fail("first"), fail("second")}, "!first"});
  cases.push_back({"no sessions: an empty graph", {}, {}, ""});
  for (auto& c : cases)
    EXPECT_EQ(shape(merge_session_graphs(c.sessions, std::move(c.answers))), c.want) << c.name;
}

// The server answers 401 to the stale token and 200 to the fresh one, so every count below shows
// how often a task tried again.
TEST(GraphTasks, SignInRenewedOnceAfter401) {
  std::atomic<int> graphs{0}, lists{0};
  LoopbackServer share([&](const core::testing::SeenRequest& r) {
    bool fresh = r.header("x-quorvel-token") == std::optional<std::string>("fresh");
    if (r.target.starts_with("/api/sessions")) {
      ++lists;
      if (!fresh) return LoopbackServer::reply(401, "");
      return LoopbackServer::reply(200, R"([{"name":"main"}])");
    }
    if (r.target.starts_with("/api/graph")) {
      ++graphs;
      if (!fresh) return LoopbackServer::reply(401, "");
      return LoopbackServer::reply(200, R"({"session":"main","nodes":[{"id":"%1"}],"edges":[]})");
    }
    return LoopbackServer::reply(404, "");
  });
  // Shared because the source is copied into each task; a counter held by value would count in a
  // copy the test never reads.
  std::shared_ptr<std::atomic<int>> renewals = std::make_shared<std::atomic<int>>(0);
  int port = share.port();
  ClientSource source =
      [port, renewals](bool fresh) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    if (fresh) ++*renewals;
    core::ShareClient c;
    c.auth.text = fresh ? "fresh" : "stale";
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
    co_return c;
  };
  QueueThread ui;
  auto one = run_task(ui, [source] { return load_graph(source, "main"); });
  ASSERT_TRUE(one) << one.error().text();
  // One request with the stale token and one with the fresh one; a third would mean the retry is
  // not limited to one.
  EXPECT_EQ(graphs.load(), 2);
  EXPECT_EQ(renewals->load(), 1);
  // With no session named, the list is read first, and its 401 must renew the client just as the
  // graph's did. The list holds only "main", which is where %1 ends up.
  auto all = run_task(ui, [source] { return fetch_tab_graph(source, ""); });
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(lists.load(), 2);  // one more GET /api/sessions with the renewed client
  EXPECT_EQ(shape(all), "%1@main ");
}

}  // namespace
}  // namespace desktop::graph
