// The calls that read and change a share's sessions, windows, panes and
// agents, and two helpers on their answers. Each is one asynchronous
// exchange on the network runtime, built and checked as api.h says.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/replies.h"

namespace desktop::core {

boost::asio::awaitable<base::Result<records::VersionReply>> get_version(ShareClient client);
// The same within `limit` for the whole exchange (the probe's 3 s).
boost::asio::awaitable<base::Result<records::VersionReply>> get_version_within(
    ShareClient client, std::chrono::milliseconds limit);
boost::asio::awaitable<base::Result<std::vector<records::SessionInfo>>> get_sessions(
    ShareClient client);
boost::asio::awaitable<base::Status> create_session(ShareClient client, std::string name);
// `client_id`: the desktop's own id; the share keeps a view of the session
// for each client.
boost::asio::awaitable<base::Result<std::vector<records::WindowInfo>>> get_windows(
    ShareClient client, std::string session, std::optional<std::string> client_id);
// Without a window: closing the whole session.
boost::asio::awaitable<base::Result<records::ClosePreview>> get_close_preview(
    ShareClient client, std::string session, std::optional<std::string> window);
// An action on a window or pane ("goto-window", "rename-window",
// "select-pane", ...), with an optional argument of any JSON type.
boost::asio::awaitable<base::Status> post_action(ShareClient client, std::string session,
                                                 std::string action, std::string client_id,
                                                 std::optional<records::Json> arg);
// The `panes` of the agents reply.
boost::asio::awaitable<base::Result<std::vector<records::AgentPane>>> get_agents(
    ShareClient client);
boost::asio::awaitable<base::Result<records::Graph>> get_graph(ShareClient client,
                                                               std::string session);
// The pane rows of one window (GET /api/panes?session=&window=).
boost::asio::awaitable<base::Result<std::vector<records::PaneRow>>> get_pane_rows(
    ShareClient client, std::string session, std::string window);

// "vim, claude (working)": every running program of the preview's windows.
std::string running_list_text(const std::vector<records::CloseWindow>& windows);

struct PaneBox {
  std::string id;
  records::Geometry geometry;
  bool active = false;
};

struct PaneLayout {
  std::vector<PaneBox> panes;  // the panes with a known rectangle, in row order
  bool zoomed = false;         // one pane fills the window; `panes` is then empty
};

PaneLayout pane_layout_from_rows(const std::vector<records::PaneRow>& rows);

}  // namespace desktop::core
