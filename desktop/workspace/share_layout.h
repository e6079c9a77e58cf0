// Another machine's tmux panes as its share reports them, for a pane that
// shows one of its sessions in UI mode: the share's version (its
// paneHistory capability says whether it gives pane geometry at all), the
// session's windows as the pane's view sees them, and the rows of the
// active one (GET /api/panes with the session and the window's index).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/records/panes.h"
#include "desktop/records/version.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/terminal/view/terminal_view.h"

namespace desktop::workspace {

struct ShareLayout {
  records::VersionReply version;
  std::vector<terminal::PaneRow> rows;
  bool zoomed = false;
};

// The terminal view's rows of the share's pane rows: none, zoomed, when
// one is zoomed (the zoomed pane fills the window); else every row with a
// rectangle, in the share's order.
ShareLayout share_layout_of(records::VersionReply version,
                            const std::vector<records::PaneRow>& rows);

// `known`: the machine's version when the window has it (then not asked
// again). A share without pane geometry, or a session with no active
// window, answers no rows. A refusal of the panes is the share's message
// and status.
boost::asio::awaitable<base::Result<ShareLayout>> share_pane_layout_task(
    terminal::Connector link, std::optional<records::VersionReply> known, std::string session,
    std::string client);

}  // namespace desktop::workspace
