// Telling another machine's share whether this window draws a session's
// panes itself (POST /api/view), retrying while it answers 409 (its view of
// the session is not there yet). Toggles are numbered per machine and
// session: a newer toggle supersedes an older one's retries, so a share
// never keeps the older mode.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/core/local/mux.h"
#include "desktop/core/net/async_mutex.h"
#include "desktop/terminal/session/share_session.h"

namespace desktop::workspace {

// The number of the newest toggle of one machine's session.
using ViewGeneration = std::shared_ptr<std::atomic<uint64_t>>;
// Held by a toggle of one machine's session while its request is out, so
// that a newer toggle's request reaches the share after the older one's
// was answered, never beside it (the share would apply the two at once).
using ViewSending = std::shared_ptr<core::AsyncMutex>;

struct ViewModeRequest {
  std::string session;
  std::string client;
  bool ui = false;
  ViewGeneration generation;
  uint64_t mine = 0;  // this toggle's number
  int attempts = 10;
  std::chrono::milliseconds wait{300};
  ViewSending sending;  // none: requests are not ordered
};

// Sends until the share takes it, refuses it otherwise, 10 tries have gone,
// or a newer toggle came (looked at with `sending` held, before each
// request); answers the number of requests sent.
boost::asio::awaitable<int> view_mode_task(terminal::Connector connector, ViewModeRequest request);

// The tmux commands that put a view session of this machine in UI mode
// (no status line, the mouse on, the layout in the title) or give it the
// session's own options back.
std::vector<std::string> view_mode_command(const std::string& view, bool ui);

// This machine's views ("<session>__<client>") told the window's mode on the
// share's tmux, all in each round; a view that failed (not made yet) is
// tried again 300 ms later, 10 rounds at most, until a newer toggle of the
// window (`generation` past `mine`) takes over. Answers the views that
// took the mode.
struct LocalViewMode {
  std::vector<std::string> views;
  bool ui = false;
  ViewGeneration generation;
  uint64_t mine = 0;
  int attempts = 10;
  std::chrono::milliseconds wait{300};
};
boost::asio::awaitable<std::vector<std::string>> local_view_mode_task(core::MuxTarget mux,
                                                                      LocalViewMode request);

// In UI mode a view whose status line or mouse was changed under it (by
// hand, or a view made after the toggle) gets them back, unless the window
// was toggled since (`generation` past `mine`); true when it had to.
boost::asio::awaitable<bool> keep_view_ui_options(core::MuxTarget mux, std::string view,
                                                  ViewGeneration generation, uint64_t mine);
// The same in one run of tmux with `then` (a command) after the look at the
// options: its output, or, once they had to be put back, its output read
// again (the status line takes a row of the panes').
boost::asio::awaitable<base::Result<std::string>> keep_view_ui_options_then(
    core::MuxTarget mux, std::string view, ViewGeneration generation, uint64_t mine,
    std::vector<std::string> then);

}  // namespace desktop::workspace
