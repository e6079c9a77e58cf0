// Task bodies the views hand to the network runtime: the CI board refresh of
// the window's focused session, and the ghost-shells view's list, clean-up
// and clean-up preview. Each yields one value through its receiver.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/share/api.h"
#include "desktop/records/ci_board.h"
#include "desktop/records/ptys.h"
#include "desktop/records/version.h"

namespace desktop::core {

// The jobs of the runs whose rows are open, in the order they were asked.
using RunJobs = std::vector<std::pair<uint64_t, std::vector<records::CiJob>>>;

// For each id, in order, whose run the board lists without jobs and not
// "completed": GET /api/actions/run, one after another; a failed request
// adds nothing. Never fails.
boost::asio::awaitable<RunJobs> fetch_board_runs(ShareClient client, std::string pane,
                                                 std::optional<std::string> root,
                                                 std::optional<std::string> remote,
                                                 records::CiBoard board,
                                                 std::vector<uint64_t> run_ids);

// A share client for a task, made when the task runs.
using ClientRequest = std::function<boost::asio::awaitable<base::Result<ShareClient>>()>;
// The ghost-shells view's client: `fresh` asks for a client made anew.
using ClientSource = std::function<boost::asio::awaitable<base::Result<ShareClient>>(bool fresh)>;

struct CiBoardPick {
  std::string pane;  // the active pane of the session's active window
  records::CiBoard board;
  RunJobs runs;
};

struct CiBoardRefresh {
  bool supported = false;     // the share offers the board
  uint32_t boards_level = 0;  // its `actionsBoards`
  std::optional<CiBoardPick> board;
};

// Without a version reply the share is asked for one; a share without
// `actionsBoard` ends there. Then the first active window of the session,
// when it has a repository, and its active pane; then that pane's board
// (the pane alone) and the jobs of the open runs. A failed request is the
// task's failure; no window, repository or pane is a refresh without a board.
boost::asio::awaitable<base::Result<CiBoardRefresh>> ci_board_refresh(
    ClientRequest client, std::optional<records::VersionReply> version, std::string session,
    std::string client_id, std::vector<uint64_t> run_ids);
Receiver<base::Result<CiBoardRefresh>> spawn_ci_board_refresh(
    ClientRequest client, std::optional<records::VersionReply> version, std::string session,
    std::string client_id, std::vector<uint64_t> run_ids);

// The overview of the checkouts of a pane's orchestration run.
boost::asio::awaitable<base::Result<records::CiBoards>> load_ci_boards(ClientRequest client,
                                                                       std::string pane);

struct CiBoardLoad {
  records::CiBoard board;
  RunJobs runs;
};

// One checkout's board (by its root, and remote for an upstream), then the
// jobs of its open runs; the first failure is the task's.
boost::asio::awaitable<base::Result<CiBoardLoad>> load_ci_board(ClientRequest client,
                                                                std::string pane, std::string root,
                                                                std::optional<std::string> remote,
                                                                std::vector<uint64_t> run_ids);

// The ghost-shell list; a 401 is asked once more with a fresh client.
boost::asio::awaitable<base::Result<records::PtysAnswer>> ptys_fetch(ClientSource source);
Receiver<base::Result<records::PtysAnswer>> spawn_ptys_fetch(ClientSource source);
// The clean-up ("run": true) and its preview ("run": false); no retry.
boost::asio::awaitable<base::Result<records::CleanAnswer>> ptys_clean(ClientSource source,
                                                                      std::vector<std::string> ttys,
                                                                      bool run);
Receiver<base::Result<records::CleanAnswer>> spawn_ptys_clean(ClientSource source,
                                                              std::vector<std::string> ttys);
Receiver<base::Result<records::CleanAnswer>> spawn_ptys_clean_preview(
    ClientSource source, std::vector<std::string> ttys);

}  // namespace desktop::core
