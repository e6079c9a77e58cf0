// The graph view's work on the network runtime: the graph of one session
// or of every session merged, the run history of the graph's runs with the
// share's version, and the adopt, release and role requests. Each task owns
// its inputs and touches no view; its answer comes back once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/local/orch_history.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/records/graph.h"
#include "desktop/records/orch.h"
#include "desktop/records/version.h"

namespace desktop::graph {

using core::ClientSource;

struct GraphAnswer {
  records::Graph graph;
  std::map<std::string, std::string> node_sessions;  // all sessions: node id to its session
};

// One session's graph, once more with a renewed sign-in after a 401.
boost::asio::awaitable<base::Result<records::Graph>> load_graph(ClientSource source,
                                                                std::string session);
// The tab's graph: one session's, or (empty session) every session's merged
// in list order, each node and identical edge once.
boost::asio::awaitable<base::Result<GraphAnswer>> fetch_tab_graph(ClientSource source,
                                                                  std::string session);
// Merges the graphs of sessions read in list order (a failed read is an
// error): nodes first seen win, identical edges once; fails with the first
// failure only when no node came and some read failed.
base::Result<GraphAnswer> merge_session_graphs(const std::vector<std::string>& sessions,
                                               std::vector<base::Result<records::Graph>> answers);

boost::asio::awaitable<base::Result<records::VersionReply>> graph_version_task(ClientSource source);

struct HistoryShare {
  std::string version;
  bool records_history = false;
  bool this_machine = false;
  friend bool operator==(const HistoryShare&, const HistoryShare&) = default;
};
struct HistoryAnswer {
  core::HistoryState state;
  std::optional<HistoryShare> share;
};
inline constexpr uint64_t kHistoryLimit = 200;
boost::asio::awaitable<HistoryAnswer> graph_history_task(std::vector<std::string> runs,
                                                         ClientSource source, bool local_share,
                                                         core::QvFinder finder);

boost::asio::awaitable<base::Result<records::Adopted>> graph_adopt_task(ClientSource source,
                                                                        std::string coordinator,
                                                                        std::string worker);
boost::asio::awaitable<base::Result<records::Adopted>> graph_release_task(ClientSource source,
                                                                          std::string worker);
boost::asio::awaitable<base::Result<std::string>> graph_about_task(ClientSource source,
                                                                   std::string worker,
                                                                   std::string about);

}  // namespace desktop::graph
