/*
 * Reads the event history of orchestration runs, either by running the local qv program or by
 * asking a share over HTTP. Both readers go through the run ids one at a time, collect a list of
 * events for each and join the lists at the end, so a failure midway discards what was already
 * read. With no ids they make a single small request that only shows whether histories can be
 * read. The local reader gets its program from a finder, and app_qv_finder supplies one that
 * shares a process-wide memory of the last search.
 */
#include "desktop/core/local/orch_history.h"

#include <mutex>
#include <utility>

#include "desktop/core/local/local.h"
#include "desktop/core/net/child.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/orch_calls.h"

namespace desktop::core {

namespace {

// mu guards both other fields; `at` means nothing until program is set.
struct Remembered {
  std::mutex mu;
  std::optional<QvProgram> program;
  std::chrono::steady_clock::time_point at;
};

Remembered& remembered() {
  // Never deleted, so a coroutine still running during process exit can lock the mutex without
  // meeting a destroyed object.
  static Remembered* r = new Remembered;
  return *r;
}

HistoryState merged(std::vector<std::vector<records::OrchEvent>> lists,
                    std::map<std::string, std::string> objectives) {
  return HistoryLoaded{records::merge_history_events(std::move(lists)), std::move(objectives)};
}

}  // namespace

QvFinder app_qv_finder() {
  return []() -> boost::asio::awaitable<std::optional<QvProgram>> {
    auto& r = remembered();
    {
      // The inner block releases the lock before the co_await below. A std::mutex must be unlocked
      // by the thread that locked it, and a suspended holder would block other callers.
      std::lock_guard lock(r.mu);
      if (r.program && std::chrono::steady_clock::now() - r.at < std::chrono::seconds(60))
        co_return r.program;
    }
    auto op = resolve_qv(QvPlaces::here(path_value()));
    std::optional<QvCopy> found = co_await std::move(op);
    // A failed search is not remembered, so the next call searches again.
    if (!found) co_return std::nullopt;
    QvProgram program{found->path, found->version};
    // Two callers may search at the same time; the one that finishes last leaves its answer.
    std::lock_guard lock(r.mu);
    r.program = program;
    r.at = std::chrono::steady_clock::now();
    co_return program;
  };
}

boost::asio::awaitable<HistoryState> run_orch_history(std::vector<std::string> runs, uint64_t limit,
                                                      QvFinder finder,
                                                      std::chrono::milliseconds per_run) {
  // The finder is held by value in this frame, so its closure stays alive while the coroutine it
  // returned runs.
  auto find = finder();
  std::optional<QvProgram> qv = co_await std::move(find);
  if (!qv) co_return HistoryFailed{"qv was not found", std::nullopt};
  std::vector<std::vector<records::OrchEvent>> lists;
  std::map<std::string, std::string> objectives;
  std::vector<std::string> ids = runs;
  // An empty id stands for no particular run and selects the --all form below.
  if (ids.empty()) ids.push_back("");
  for (const auto& id : ids) {
    Command cmd;
    cmd.program = qv->path;
    if (id.empty())
      cmd.args = {"orch", "history", "--all", "--limit", "1", "--json"};
    else
      cmd.args = {"orch", "history", "--run", id, "--limit", std::to_string(limit), "--json"};
    cmd.hidden = true;
    cmd.capture_stderr = false;
    // tmux sets these variables in its panes; without them the child does not take itself to be
    // inside the app's own tmux session.
    cmd.env_unset = {"TMUX", "TMUX_PANE"};
    cmd.end_at_limit = true;
    auto op = run_command(std::move(cmd), per_run);
    auto ran = co_await std::move(op);
    if (!ran) co_return HistoryFailed{ran.error().text(), std::nullopt};
    if (!*ran) co_return HistoryFailed{"qv orch history did not answer", std::nullopt};
    auto history = records::parse_orch_history((*ran)->out);
    // Whether the output parses decides this, not the exit code.
    if (!history) co_return HistoryNoVerb{qv->version};
    // The single read without a run adds nothing, so its success is a loaded history with no
    // entries.
    if (id.empty()) continue;
    lists.push_back(std::move(history->events));
    // If two answers name the same run, the later objective replaces the earlier.
    for (auto& [run, objective] : history->runs) objectives.insert_or_assign(run, objective);
  }
  co_return merged(std::move(lists), std::move(objectives));
}

boost::asio::awaitable<HistoryState> load_orch_history(ShareClient client,
                                                       std::vector<std::string> runs,
                                                       uint64_t limit) {
  std::vector<std::vector<records::OrchEvent>> lists;
  std::map<std::string, std::string> objectives;
  std::vector<std::optional<std::string>> ids(runs.begin(), runs.end());
  if (ids.empty()) ids.push_back(std::nullopt);
  for (const auto& id : ids) {
    HttpRequest request = get_orch_history_request(client, id ? limit : 1, id);
    HttpClient http = http_client();
    auto op = http.send(std::move(request));
    base::Result<HttpResponse> answer = co_await std::move(op);
    if (!answer) co_return HistoryFailed{answer.error().text(), std::nullopt};
    if (auto ok = check_api_status(*answer); !ok) {
      std::optional<int> status = http_status_of(ok.error());
      // An empty status compares unequal to 404, so errors that carry no status fall through to
      // HistoryFailed.
      if (status == 404) co_return HistoryNotServed{};
      co_return HistoryFailed{ok.error().text(), status};
    }
    auto history = records::parse_orch_history(answer->body);
    if (!history)
      co_return HistoryFailed{"its qv answered with something that is not a history", std::nullopt};
    if (!id) continue;
    lists.push_back(std::move(history->events));
    for (auto& [run, objective] : history->runs) objectives.insert_or_assign(run, objective);
  }
  co_return merged(std::move(lists), std::move(objectives));
}

}  // namespace desktop::core
