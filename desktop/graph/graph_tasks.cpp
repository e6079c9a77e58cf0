#include "desktop/graph/graph_tasks.h"

#include <set>
#include <tuple>

#include "desktop/core/share/api.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/core/share/share_calls.h"

namespace desktop::graph {

namespace {

bool is_401(const base::Error& e) {
  return core::http_status_of(e) == 401;
}

}  // namespace

boost::asio::awaitable<base::Result<records::Graph>> load_graph(ClientSource source,
                                                                std::string session) {
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::get_graph(*client, session);
  auto graph = co_await std::move(op);
  if (graph || !is_401(graph.error())) co_return graph;
  auto fresh_op = source(true);
  auto fresh = co_await std::move(fresh_op);
  if (!fresh) co_return std::unexpected(fresh.error());
  auto again = core::get_graph(*fresh, session);
  co_return co_await std::move(again);
}

base::Result<GraphAnswer> merge_session_graphs(const std::vector<std::string>& sessions,
                                               std::vector<base::Result<records::Graph>> answers) {
  GraphAnswer out;
  std::set<std::tuple<std::string, std::string, std::string>> edges;
  std::optional<base::Error> first_failure;
  for (size_t i = 0; i < answers.size() && i < sessions.size(); ++i) {
    auto& a = answers[i];
    if (!a) {
      if (!first_failure) first_failure = a.error();
      continue;
    }
    for (auto& n : a->nodes) {
      if (out.node_sessions.contains(n.id)) continue;
      out.node_sessions.emplace(n.id, n.session.empty() ? sessions[i] : n.session);
      out.graph.nodes.push_back(std::move(n));
    }
    for (auto& e : a->edges)
      if (edges.emplace(e.from, e.to, e.kind).second) out.graph.edges.push_back(std::move(e));
  }
  if (first_failure && out.graph.nodes.empty() && !sessions.empty())
    return std::unexpected(*first_failure);
  return out;
}

boost::asio::awaitable<base::Result<GraphAnswer>> fetch_tab_graph(ClientSource source,
                                                                  std::string session) {
  if (!session.empty()) {
    auto op = load_graph(source, session);
    auto g = co_await std::move(op);
    if (!g) co_return std::unexpected(g.error());
    co_return GraphAnswer{std::move(*g), {}};
  }
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  auto list_op = core::get_sessions(*client);
  auto list = co_await std::move(list_op);
  if (!list && is_401(list.error())) {
    auto fresh_op = source(true);
    auto fresh = co_await std::move(fresh_op);
    if (!fresh) co_return std::unexpected(fresh.error());
    auto again = core::get_sessions(*fresh);
    list = co_await std::move(again);
  }
  if (!list) co_return std::unexpected(list.error());
  std::vector<std::string> names;
  std::vector<base::Result<records::Graph>> answers;
  // One session after another: a machine has few sessions, and each read is
  // a loopback or relay call of its own.
  for (const auto& s : *list) {
    names.push_back(s.name);
    auto op = load_graph(source, s.name);
    answers.push_back(co_await std::move(op));
  }
  co_return merge_session_graphs(names, std::move(answers));
}

boost::asio::awaitable<base::Result<records::VersionReply>> graph_version_task(
    ClientSource source) {
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::get_version(*client);
  co_return co_await std::move(op);
}

boost::asio::awaitable<HistoryAnswer> graph_history_task(std::vector<std::string> runs,
                                                         ClientSource source, bool local_share,
                                                         core::QvFinder finder) {
  HistoryAnswer out;
  if (local_share) {
    auto op = core::run_orch_history(runs, kHistoryLimit, finder);
    out.state = co_await std::move(op);
  } else {
    auto get_client = source(false);
    auto client = co_await std::move(get_client);
    if (!client) {
      out.state = core::HistoryFailed{client.error().text(), std::nullopt};
    } else {
      auto op = core::load_orch_history(*client, runs, kHistoryLimit);
      out.state = co_await std::move(op);
      auto* failed = std::get_if<core::HistoryFailed>(&out.state);
      if (failed && failed->status == 401) {
        auto fresh_op = source(true);
        auto fresh = co_await std::move(fresh_op);
        if (!fresh) {
          out.state = core::HistoryFailed{fresh.error().text(), std::nullopt};
        } else {
          auto again = core::load_orch_history(*fresh, runs, kHistoryLimit);
          out.state = co_await std::move(again);
        }
      }
    }
  }
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (client) {
    auto op = core::get_version(*client);
    auto v = co_await std::move(op);
    if (v) out.share = HistoryShare{v->version, v->orchEvents != 0, local_share};
  }
  co_return out;
}

boost::asio::awaitable<base::Result<records::Adopted>> graph_adopt_task(ClientSource source,
                                                                        std::string coordinator,
                                                                        std::string worker) {
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::post_orch_adopt(*client, std::move(coordinator), std::move(worker));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::Adopted>> graph_release_task(ClientSource source,
                                                                          std::string worker) {
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::post_orch_release(*client, std::move(worker));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::string>> graph_about_task(ClientSource source,
                                                                   std::string worker,
                                                                   std::string about) {
  auto get_client = source(false);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::post_orch_about(*client, std::move(worker), std::move(about));
  co_return co_await std::move(op);
}

}  // namespace desktop::graph
