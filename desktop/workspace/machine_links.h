// The window's machine links: how a pane or a task reaches the share of a
// machine. This machine's share through agent.json and its token; another
// machine's through the address the control plane opens for it and the
// login cookie its share answers the one-time key with, kept per window so
// that later requests go straight to it. The lock is held for one lookup or
// one insert, never across a wait; tokens and cookies travel only in
// headers and are never logged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/core/net/async_mutex.h"
#include "desktop/core/share/api.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

struct MachineLinks {
  std::mutex mu;
  std::unordered_map<std::string, core::ShareClient> by_slug;
  // One open at a time per machine: a task that finds an open under way
  // waits for it and takes its link instead of opening a second time.
  std::unordered_map<std::string, std::shared_ptr<core::AsyncMutex>> opening;
  // Machines whose last opens failed: each is left alone until `until`
  // (base/open_hold.h: growing with the failures in a row, bounded), and a
  // task asking meanwhile gets the last failure without an open.
  struct Held {
    uint32_t failures = 0;
    std::chrono::steady_clock::time_point until;
    base::Error error;
  };
  std::unordered_map<std::string, Held> held;
  // Opens sent to the control plane (for the window's tests and figures).
  uint64_t opens = 0;
};
using MachineLinksHandle = std::shared_ptr<MachineLinks>;

// The share client of the target: the cached link unless `force`, else a
// new open through the control plane, cached when it succeeds. Opens of one
// machine wait for each other (an async lock per machine, never the cache's
// lock across a wait), so that concurrent tasks of a window open it once.
// A machine held back by its failures is not opened again before its hold
// ends: the last failure is the answer.
boost::asio::awaitable<base::Result<core::ShareClient>> open_machine_address(
    MachineLinksHandle links, SavedTarget target, bool force);

// A terminal's connector for the target: the cached link, and a fresh one
// when the share refused the old (`refresh`).
terminal::Connector machine_connector(MachineLinksHandle links, SavedTarget target);

// The first "name=value" of the answer's set-cookie values: each cut at its
// first ";" and trimmed; values with bytes outside printable ASCII (tab
// allowed) are skipped.
std::optional<std::string> cookie_pair(const std::vector<std::string>& set_cookie);
// The login's pin that a share's answer to a key gives in the fragment of its
// location ("#qv-pin=<hex>"); empty when it gives none (an older share).
std::string login_pin(std::string_view location);
// The share's base: the location with the path "/" and no query or fragment.
core::Url share_base_of(core::Url location);

}  // namespace desktop::workspace
