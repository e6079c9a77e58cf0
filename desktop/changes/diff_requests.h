// The Diff tab's requests to the worker's share, each a task for the
// network runtime that owns its arguments: the changes (with the version and
// the worktree list), a question for a reading agent, the watch of that
// question, and the pick.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "base/error.h"
#include "desktop/changes/changes_fetch.h"
#include "desktop/changes/diff_model.h"
#include "desktop/records/json_value.h"

namespace desktop::changes {

inline constexpr std::chrono::seconds kAskLimit{30};
inline constexpr std::chrono::seconds kPickLimit{120};

// GET /api/orch/diff?pane, GET /api/version, and with `worktrees` of 2 or
// more GET /api/orch/trees (a failure there only leaves no entry).
boost::asio::awaitable<base::Result<WorkerLoad>> load_worker_changes(ClientSource source,
                                                                     std::string pane);
// POST /api/orch/ask {tree, question, agent "", session ""}; 30 s.
boost::asio::awaitable<base::Result<records::Asked>> send_orch_ask(ClientSource source,
                                                                   std::string tree,
                                                                   std::string question);
// GET /api/orch/ask?pane.
boost::asio::awaitable<base::Result<records::AskStageReply>> fetch_ask_stage(ClientSource source,
                                                                             std::string pane);
// POST /api/orch/pick {pane, commit true, keep false}; 120 s.
boost::asio::awaitable<base::Result<records::Json>> send_orch_pick(ClientSource source,
                                                                   std::string pane);

}  // namespace desktop::changes
