#include "desktop/core/share/share_calls.h"

#include "base/record.h"
#include "base/wire/sessions.h"
#include "base/wire/windows.h"

namespace desktop::core {

namespace {

HttpRequest json_post(const ShareClient& client, std::string_view path, const records::Json& body) {
  HttpRequest request = api_request(client, "POST", path);
  request.headers.emplace_back("content-type", "application/json");
  request.body = body.dump(-1, ' ', false, records::Json::error_handler_t::replace);
  return request;
}

}  // namespace

boost::asio::awaitable<base::Result<records::VersionReply>> get_version(ShareClient client) {
  HttpRequest request = api_request(client, "GET", "/api/version");
  auto op = fetch_record(std::move(request), &records::parse_version_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::VersionReply>> get_version_within(
    ShareClient client, std::chrono::milliseconds limit) {
  HttpRequest request = api_request(client, "GET", "/api/version");
  request.timeout = limit;
  auto op = fetch_record(std::move(request), &records::parse_version_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::vector<records::SessionInfo>>> get_sessions(
    ShareClient client) {
  HttpRequest request = api_request(client, "GET", "/api/sessions");
  auto op = fetch_record(std::move(request), &records::parse_sessions_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Status> create_session(ShareClient client, std::string name) {
  records::Json body =
      base::records::write<records::Json>(base::wire::SessionAsk{.name = std::move(name)});
  HttpRequest request = json_post(client, "/api/sessions", body);
  auto op = send_checked(std::move(request));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::vector<records::WindowInfo>>> get_windows(
    ShareClient client, std::string session, std::optional<std::string> client_id) {
  FormPairs query{{"session", session}};
  if (client_id) query.emplace_back("client", *client_id);
  HttpRequest request = api_request(client, "GET", "/api/windows?" + form_encode(query));
  auto op = fetch_record(std::move(request), &records::parse_windows_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<records::ClosePreview>> get_close_preview(
    ShareClient client, std::string session, std::optional<std::string> window) {
  FormPairs query{{"session", session}};
  if (window) query.emplace_back("window", *window);
  HttpRequest request = api_request(client, "GET", "/api/close?" + form_encode(query));
  auto op = fetch_record(std::move(request), &records::parse_close_preview);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Status> post_action(ShareClient client, std::string session,
                                                 std::string action, std::string client_id,
                                                 std::optional<records::Json> arg) {
  base::wire::ActionAsk ask{
      .session = std::move(session), .action = std::move(action), .client = std::move(client_id)};
  if (arg) ask.arg = nlohmann::json(*arg);
  records::Json body = base::records::write<records::Json>(ask);
  HttpRequest request = json_post(client, "/api/action", body);
  auto op = send_checked(std::move(request));
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::vector<records::AgentPane>>> get_agents(
    ShareClient client) {
  HttpRequest request = api_request(client, "GET", "/api/agents");
  auto op = fetch_record(std::move(request), &records::parse_agents_reply);
  auto agents = co_await std::move(op);
  if (!agents) co_return std::unexpected(agents.error());
  co_return std::move(agents->panes);
}

boost::asio::awaitable<base::Result<records::Graph>> get_graph(ShareClient client,
                                                               std::string session) {
  FormPairs query{{"session", session}};
  HttpRequest request = api_request(client, "GET", "/api/graph?" + form_encode(query));
  auto op = fetch_record(std::move(request), &records::parse_graph_reply);
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<std::vector<records::PaneRow>>> get_pane_rows(
    ShareClient client, std::string session, std::string window) {
  FormPairs query{{"session", session}, {"window", window}};
  HttpRequest request = api_request(client, "GET", "/api/panes?" + form_encode(query));
  auto op = fetch_record(std::move(request), &records::parse_pane_rows_reply);
  co_return co_await std::move(op);
}

std::string running_list_text(const std::vector<records::CloseWindow>& windows) {
  std::string out;
  for (auto& w : windows) {
    for (auto& p : w.running) {
      if (!out.empty()) out += ", ";
      out += p.state.empty() ? p.command : p.command + " (" + p.state + ")";
    }
  }
  return out;
}

PaneLayout pane_layout_from_rows(const std::vector<records::PaneRow>& rows) {
  PaneLayout layout;
  for (auto& r : rows) {
    if (r.zoomed) return PaneLayout{{}, true};
  }
  for (auto& r : rows)
    if (r.geometry) layout.panes.push_back(PaneBox{r.id, *r.geometry, r.active});
  return layout;
}

}  // namespace desktop::core
