// The checks made before saved tabs are reopened: each machine the tabs
// name is asked, all at once, which sessions it has (and which wait in a
// snapshot from before a restart), each within 8 s, so that one silent
// machine cannot hold the window's start. The tabs are then pruned of the
// sessions that ended; a machine that did not answer keeps its panes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/records/restore.h"
#include "desktop/records/sessions.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

inline constexpr std::chrono::milliseconds kRestoreCheckLimit{8000};

// A machine and session names: what the tabs use there, or what it has.
struct MachineSessions {
  SavedTarget target;
  std::set<std::string> names;
  friend bool operator==(const MachineSessions&, const MachineSessions&) = default;
};
using SessionsByMachine = std::vector<MachineSessions>;

struct RestoreCheck {
  SavedTarget target;
  // The sessions the share lists, and those of its waiting snapshot.
  std::set<std::string> session_names;
  // The share's list itself: saved panes find a renamed session by its id.
  std::vector<records::SessionInfo> sessions;
  // The waiting snapshot; none, and not restoring, when the share was not
  // asked or its answer failed.
  records::PendingRestore pending;
};

// One machine: GET /api/sessions (its failure fails the check), then
// GET /api/version and, when the share serves restore, GET /api/restore
// once; a failure of either of those counts as nothing waiting.
boost::asio::awaitable<base::Result<RestoreCheck>> fetch_pending_restore(
    terminal::Connector connector, SavedTarget target);

struct RestoreCheckResult {
  // Every machine asked, with the names its tabs use there.
  SessionsByMachine asked;
  // The machines that answered within the limit, in no fixed order.
  std::vector<RestoreCheck> answered;
};

// All machines at once, each bounded by `limit`: a machine that fails or
// does not answer in time adds nothing. The checks that lose are abandoned
// (their requests end by their own time limits; what they bring is
// dropped).
boost::asio::awaitable<RestoreCheckResult> restore_check_task(
    SessionsByMachine wanted, std::function<terminal::Connector(const SavedTarget&)> connector_for,
    std::chrono::milliseconds limit = kRestoreCheckLimit);

// The machines that answered with a snapshot waiting, and those snapshots.
std::vector<std::pair<SavedTarget, records::PendingInfo>> waiting_snapshots(
    RestoreCheckResult result);

// The machines of the terminal tabs' panes, each once, with their sessions.
SessionsByMachine sessions_of_saved(const SavedTabs& saved);
// The session names of each machine that answered.
SessionsByMachine live_sessions(const RestoreCheckResult& result);

// Saved panes whose session a machine that answered lists under another
// name (the same id and creation time: renamed since) take that name.
void follow_saved_sessions(SavedTabs& saved, const RestoreCheckResult& result);
// The saved panes' sessions that a machine in `live` no longer has, each
// once, in the order of the tabs: "work", or "Box B › work" on another
// machine.
std::vector<std::string> ended_saved_sessions(const SavedTabs& saved,
                                              const SessionsByMachine& live);
// What the window says of them: none when no session ended.
std::optional<std::string> ended_sessions_note(const std::vector<std::string>& ended);

// Leaves whose machine is in `live` without their session go; a split keeps
// its other children with their sizes scaled back to a sum of 1 (equal
// shares when the rest does not sum to a positive number), and a split left
// with one child becomes that child; a terminal tab left without panes goes;
// other tabs stay. The active index follows its tab, else the old index
// limited to the last tab left (0 when none was active); none when no tab is
// left.
std::optional<SavedNode> prune_saved_layout(const SavedNode& node, const SessionsByMachine& live);
SavedTabs prune_saved_tabs(SavedTabs saved, const SessionsByMachine& live);

}  // namespace desktop::workspace
