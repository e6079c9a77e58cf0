/*
 * Coroutines that get a share client, make their requests one after another and return a value or
 * the first error that matters. The spawn functions wrap them for the network runtime and give
 * back a receiver. The CI board tasks share fetch_board_runs, which fills in jobs the board left
 * out and leaves out runs it can't fetch. The ghost-shell tasks take a source that can also make a
 * fresh client; the list uses that after a 401, the clean-ups do not.
 */
#include "desktop/core/views/board_tasks.h"

#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/core/share/share_calls.h"

namespace desktop::core {

// The board is taken by value, so the run pointer found below stays valid while the request is
// awaited. The board isn't updated with the answers, so an id given twice is asked for twice.
boost::asio::awaitable<RunJobs> fetch_board_runs(ShareClient client, std::string pane,
                                                 std::optional<std::string> root,
                                                 std::optional<std::string> remote,
                                                 records::CiBoard board,
                                                 std::vector<uint64_t> run_ids) {
  RunJobs out;
  for (uint64_t id : run_ids) {
    const records::CiRun* run = nullptr;
    for (auto& wf : board.workflows)
      if (wf.run && wf.run->id == id) {
        run = &*wf.run;
        break;
      }
    // An empty job list still counts as having jobs: the test is whether the list is there, not
    // whether it holds anything.
    if (!run || run->jobs || run->status == "completed") continue;
    auto op = get_ci_run(client, pane, id, root, remote);
    auto answer = co_await std::move(op);
    if (!answer) continue;
    // An answer without jobs still adds its id, with an empty list, which sets it apart from a
    // failed request, where the id is missing.
    out.emplace_back(id, answer->jobs ? std::move(*answer->jobs) : std::vector<records::CiJob>{});
  }
  co_return out;
}

boost::asio::awaitable<base::Result<CiBoardRefresh>> ci_board_refresh(
    ClientRequest client_request, std::optional<records::VersionReply> version, std::string session,
    std::string client_id, std::vector<uint64_t> run_ids) {
  // The callable is a parameter and so lives in this coroutine's frame. A lambda coroutine reads
  // its captures through the closure, which must therefore last until the await is done.
  auto client_op = client_request();
  base::Result<ShareClient> client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  if (!version) {
    auto op = get_version(*client);
    auto got = co_await std::move(op);
    if (!got) co_return std::unexpected(got.error());
    version = std::move(*got);
  }
  CiBoardRefresh out;
  // Set before the support check, so a refresh that ends on the next line still carries the level.
  out.boards_level = version->actionsBoards;
  if (version->actionsBoard == 0) co_return out;
  out.supported = true;

  std::optional<std::string> id = client_id;
  auto windows_op = get_windows(*client, session, id);
  auto windows = co_await std::move(windows_op);
  if (!windows) co_return std::unexpected(windows.error());
  const records::WindowInfo* window = nullptr;
  for (auto& w : *windows)
    if (w.active) {
      window = &w;
      break;
    }
  // The search stopped at the first active window. If that one has no repository, a later active
  // window isn't tried.
  if (!window || window->repo.empty()) co_return out;
  int64_t index = window->index;

  auto panes_op = get_panes(*client, session);
  auto panes = co_await std::move(panes_op);
  if (!panes) co_return std::unexpected(panes.error());
  const records::PaneInfo* pane = nullptr;
  // Both tests are needed, as a pane of another window can be marked active too. With window index
  // 1, an active pane of window 0 is passed over.
  for (auto& p : *panes)
    if (p.window == index && p.active) {
      pane = &p;
      break;
    }
  if (!pane) co_return out;
  std::string pane_id = pane->id;

  auto board_op = get_ci_board(*client, pane_id, std::nullopt, std::nullopt);
  auto board = co_await std::move(board_op);
  if (!board) co_return std::unexpected(board.error());
  // The board and pane id are copied into the call, which leaves the local ones whole to be moved
  // into the result below.
  auto runs_op =
      fetch_board_runs(*client, pane_id, std::nullopt, std::nullopt, *board, std::move(run_ids));
  RunJobs runs = co_await std::move(runs_op);
  out.board = CiBoardPick{std::move(pane_id), std::move(*board), std::move(runs)};
  co_return out;
}

Receiver<base::Result<CiBoardRefresh>> spawn_ci_board_refresh(
    ClientRequest client, std::optional<records::VersionReply> version, std::string session,
    std::string client_id, std::vector<uint64_t> run_ids) {
  // The closure isn't mutable, so its captures are copied into the coroutine's by-value
  // parameters. The running task then doesn't depend on how long the closure lives.
  return spawn_on_net_runtime([client = std::move(client), version = std::move(version),
                               session = std::move(session), client_id = std::move(client_id),
                               run_ids = std::move(run_ids)]() {
    return ci_board_refresh(client, version, session, client_id, run_ids);
  });
}

boost::asio::awaitable<base::Result<records::CiBoards>> load_ci_boards(ClientRequest client_request,
                                                                       std::string pane) {
  auto client_op = client_request();
  base::Result<ShareClient> client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  auto op = get_ci_boards(*client, pane);
  co_return co_await std::move(op);
}

// Just the client and the board request can fail this task. A run whose request fails is simply
// absent from the runs.
boost::asio::awaitable<base::Result<CiBoardLoad>> load_ci_board(ClientRequest client_request,
                                                                std::string pane, std::string root,
                                                                std::optional<std::string> remote,
                                                                std::vector<uint64_t> run_ids) {
  auto client_op = client_request();
  base::Result<ShareClient> client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  auto board_op = get_ci_board(*client, pane, root, remote);
  auto board = co_await std::move(board_op);
  if (!board) co_return std::unexpected(board.error());
  auto runs_op = fetch_board_runs(*client, pane, root, remote, *board, std::move(run_ids));
  RunJobs runs = co_await std::move(runs_op);
  co_return CiBoardLoad{std::move(*board), std::move(runs)};
}

namespace {

// GET /api/ptys once: the answer's status, and the outcome get_ptys gives.
struct PtysTry {
  // Stays 0 when no HTTP answer came back, which ptys_fetch therefore doesn't take for a refusal.
  int status = 0;
  base::Result<records::PtysAnswer> outcome;
};

// Sends the request itself because the caller needs the HTTP status next to the parsed outcome, to
// tell a 401 from other errors.
boost::asio::awaitable<PtysTry> try_ptys(ShareClient client) {
  HttpRequest request = get_ptys_request(client);
  HttpClient http = http_client();
  auto op = http.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return PtysTry{0, std::unexpected(answer.error())};
  co_return PtysTry{answer->status, read_reply_or_error(*answer, &records::parse_ptys_reply)};
}

}  // namespace

boost::asio::awaitable<base::Result<records::PtysAnswer>> ptys_fetch(ClientSource source) {
  auto first_op = source(false);
  base::Result<ShareClient> client = co_await std::move(first_op);
  if (!client) co_return std::unexpected(client.error());
  auto op = try_ptys(*client);
  PtysTry first = co_await std::move(op);
  // A refused client may be stale: one more time with a fresh one. A 401 is
  // a refusal whether or not the share words it.
  if (first.status != 401) co_return std::move(first.outcome);
  auto fresh_op = source(true);
  base::Result<ShareClient> fresh = co_await std::move(fresh_op);
  // When no fresh client can be had, that error is reported in place of the 401.
  if (!fresh) co_return std::unexpected(fresh.error());
  auto again_op = try_ptys(*fresh);
  PtysTry again = co_await std::move(again_op);
  // The second outcome is final, even if it is another 401, so there are at most two list
  // requests.
  co_return std::move(again.outcome);
}

Receiver<base::Result<records::PtysAnswer>> spawn_ptys_fetch(ClientSource source) {
  return spawn_on_net_runtime([source = std::move(source)]() { return ptys_fetch(source); });
}

// Asks the source for its ordinary client and passes a refusal on as the task's error. The flag
// `run` goes into the request and decides between cleaning and previewing.
boost::asio::awaitable<base::Result<records::CleanAnswer>> ptys_clean(ClientSource source,
                                                                      std::vector<std::string> ttys,
                                                                      bool run) {
  auto client_op = source(false);
  base::Result<ShareClient> client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  auto op = clean_ptys(*client, std::move(ttys), run);
  co_return co_await std::move(op);
}

Receiver<base::Result<records::CleanAnswer>> spawn_ptys_clean(ClientSource source,
                                                              std::vector<std::string> ttys) {
  // The ttys are copied into the task, so the caller's list may change or go away after this
  // returns.
  return spawn_on_net_runtime([source = std::move(source), ttys = std::move(ttys)]() {
    return ptys_clean(source, ttys, true);
  });
}

Receiver<base::Result<records::CleanAnswer>> spawn_ptys_clean_preview(
    ClientSource source, std::vector<std::string> ttys) {
  // Differs from the real clean-up just in the false passed on, so both go through the same code
  // with the same ttys.
  return spawn_on_net_runtime([source = std::move(source), ttys = std::move(ttys)]() {
    return ptys_clean(source, ttys, false);
  });
}

}  // namespace desktop::core
