/*
 * Asks a share, through one client, for its version, its windows and then the active window's
 * panes, each step waiting for the one before. The first failure ends the chain and is handed to
 * the caller. The last reply goes through a plain conversion that does no I/O.
 */
#include "desktop/workspace/share_layout.h"

#include "desktop/core/net/url.h"
#include "desktop/core/share/api.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/records/replies.h"

namespace desktop::workspace {

ShareLayout share_layout_of(records::VersionReply version,
                            const std::vector<records::PaneRow>& rows) {
  ShareLayout out{std::move(version), {}, false};
  core::PaneLayout layout = core::pane_layout_from_rows(rows);
  // Set even when no rows follow: it tells a zoomed window from a share that gave no geometry, as
  // both leave the rows empty.
  out.zoomed = layout.zoomed;
  for (const auto& p : layout.panes)
    out.rows.push_back(
        {p.id, p.geometry.left, p.geometry.top, p.geometry.width, p.geometry.height, p.active});
  return out;
}

boost::asio::awaitable<base::Result<ShareLayout>> share_pane_layout_task(
    terminal::Connector link, std::optional<records::VersionReply> known, std::string session,
    std::string client) {
  auto open = link(false);
  base::Result<core::ShareClient> c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  records::VersionReply version;
  if (known) {
    version = std::move(*known);
  } else {
    auto asking = core::get_version(*c);
    auto v = co_await std::move(asking);
    if (!v) co_return std::unexpected(v.error());
    version = std::move(*v);
  }
  // Still a success, and the version goes back with it.
  if (version.paneHistory == 0) co_return ShareLayout{std::move(version), {}, false};
  auto listing = core::get_windows(*c, session, client);
  auto windows = co_await std::move(listing);
  if (!windows) co_return std::unexpected(windows.error());
  // The window's own number, not its place in the list: windows 0 and 3 with 3 active ask for
  // window=3. Being optional keeps window 0 apart from no active window.
  std::optional<int64_t> index;
  for (const auto& w : *windows)
    if (w.active) {
      index = w.index;
      break;
    }
  if (!index) co_return ShareLayout{std::move(version), {}, false};
  core::FormPairs query{{"session", session}, {"window", std::to_string(*index)}};
  core::HttpRequest request =
      core::api_request(*c, "GET", "/api/panes?" + core::form_encode(query));
  // A refusal carries the share's own text (check_api_status).
  auto fetching = core::fetch_reply_or_error(std::move(request), &records::parse_pane_rows_reply);
  auto rows = co_await std::move(fetching);
  if (!rows) co_return std::unexpected(rows.error());
  co_return share_layout_of(std::move(version), *rows);
}

}  // namespace desktop::workspace
