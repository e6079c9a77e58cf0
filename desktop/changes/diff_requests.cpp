/*
 * Sends the page's requests to a share: load a worker's changes, put a question, read how far the
 * question has come, and pick a worker's branch. Each coroutine first gets a client from the
 * source and returns that error if there is none, before any request goes out. Failures come back
 * as the error side of base::Result, which load_error_text and ask_error_text can turn into words.
 */
#include "desktop/changes/diff_requests.h"

#include "base/wire/orch.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/api.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/records/auth.h"
#include "desktop/records/replies.h"

namespace desktop::changes {

using boost::asio::awaitable;

namespace {

awaitable<base::Result<core::ShareClient>> connect(ClientSource source) {
  auto op = source(false);
  co_return co_await std::move(op);
}

awaitable<base::Result<core::HttpResponse>> send(core::HttpRequest request) {
  // The client is a local of this coroutine, so it stays alive in the frame until the response has
  // arrived.
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  co_return co_await std::move(op);
}

}  // namespace

// Every awaitable sits in a named local (GCC 12 and temporaries of co_await).
awaitable<base::Result<WorkerLoad>> load_worker_changes(ClientSource source, std::string pane) {
  auto c = connect(source);
  base::Result<core::ShareClient> client = co_await std::move(c);
  if (!client) co_return std::unexpected(client.error());
  // Pane ids can hold a percent sign, as "%4" does, so the value has to be encoded before it goes
  // into the query.
  core::HttpRequest diff_request =
      core::api_request(*client, "GET", "/api/orch/diff?" + core::form_encode({{"pane", pane}}));
  auto diff_op = core::fetch_record(std::move(diff_request), &records::parse_worker_changes);
  base::Result<records::WorkerChanges> changes = co_await std::move(diff_op);
  // Only the changes are essential. From here on a failed call costs a detail and no longer fails
  // the load.
  if (!changes) co_return std::unexpected(changes.error());
  WorkerLoad load;
  load.changes = std::move(*changes);
  auto version_op = core::get_version(*client);
  base::Result<records::VersionReply> version = co_await std::move(version_op);
  // A version that can't be read counts as a share that takes no questions, and the tree list is
  // then not asked for.
  load.can_ask = version && version->worktrees >= 2;
  if (load.can_ask) {
    core::HttpRequest trees_request = core::api_request(*client, "GET", "/api/orch/trees");
    auto trees_op = core::fetch_record(std::move(trees_request), &records::parse_trees_reply);
    base::Result<records::TreesReply> trees = co_await std::move(trees_op);
    // The id comes from load.changes, as changes has been moved from by now. When the list can't
    // be fetched, entry stays empty.
    if (trees) load.entry = find_tree_entry(trees->trees, load.changes.tree, pane);
  }
  co_return load;
}

awaitable<base::Result<records::Asked>> send_orch_ask(ClientSource source, std::string tree,
                                                      std::string question) {
  auto c = connect(source);
  base::Result<core::ShareClient> client = co_await std::move(c);
  if (!client) co_return std::unexpected(client.error());
  // The agent and its session are the share's choice.
  records::Json body = base::records::write(
      base::wire::OrchAskBody{.tree = std::move(tree), .question = std::move(question)});
  core::HttpRequest request = core::json_request(*client, "POST", "/api/orch/ask", body);
  // The limit has to be set before the request is moved into send.
  request.timeout = kAskLimit;
  auto op = send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  // A 404 has two meanings here. A body whose error mentions a worktree, such as "no worktree t1
  // on this machine", is passed on as text; any other becomes a bare status error, which
  // ask_error_text reads as a share that can't take questions.
  if (answer->status == 404) {
    auto reply = records::parse_orch_ask_error(answer->body);
    std::string message = reply ? reply->error : std::string();
    if (message.find("worktree") != std::string::npos) co_return base::fail(message);
    co_return std::unexpected(core::http_status_error(404));
  }
  co_return core::read_reply_or_error(*answer, &records::parse_asked_reply);
}

awaitable<base::Result<records::AskStageReply>> fetch_ask_stage(ClientSource source,
                                                                std::string pane) {
  auto c = connect(source);
  base::Result<core::ShareClient> client = co_await std::move(c);
  if (!client) co_return std::unexpected(client.error());
  // This reads the stage once; following a question to its end takes repeated calls.
  core::HttpRequest request =
      core::api_request(*client, "GET", "/api/orch/ask?" + core::form_encode({{"pane", pane}}));
  auto op = core::fetch_record(std::move(request), &records::parse_ask_stage_reply);
  co_return co_await std::move(op);
}

awaitable<base::Result<records::Json>> send_orch_pick(ClientSource source, std::string pane) {
  auto c = connect(source);
  base::Result<core::ShareClient> client = co_await std::move(c);
  if (!client) co_return std::unexpected(client.error());
  // Sending commit as true keeps the tooltip's promise that uncommitted work is committed first.
  records::Json body = base::records::write(
      base::wire::OrchPickBody{.pane = std::move(pane), .commit = true, .keep = false});
  core::HttpRequest request = core::json_request(*client, "POST", "/api/orch/pick", body);
  request.timeout = kPickLimit;
  // The reply stays plain JSON, the form pick_notice takes, so an unexpected shape still leads to
  // a notice after the merge.
  auto op = core::fetch_reply_or_error(std::move(request), &records::parse_json_value);
  co_return co_await std::move(op);
}

}  // namespace desktop::changes
