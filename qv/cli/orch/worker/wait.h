// `qv worker wait`: holds the calling agent until its workers reach a set
// of states, comes back at a check-in time, and says by its exit status
// whether all is done (0), the wait ran out or checked in (2), or a worker
// asks something (3). The rows' stop reasons serve the worker list too.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/cli/verbs.h"
#include "qv/orch/events.h"
#include "qv/orch/stops.h"
#include "qv/state/state.h"

namespace qv::cli {

int workerWait(const Args& args, bool json);

// One pass of the wait's poll: a row for each target from one read of the
// share's agents and one listing of the panes.
std::vector<base::wire::WorkerWaitRow> waitRows(const state::Agent& share,
                                                const std::vector<std::string>& targets,
                                                bool brief);

// A duration as people write one: decimal numbers with an optional fraction,
// each with a unit (ns, us, µs, ms, s, m, h), the whole optionally signed;
// a bare 0 is zero. Nothing for any other text.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

enum class WaitEnd { met, timedOut, checkedIn };

// Polls until the rows reach the states (one of them with `any`, else all),
// the deadline passes or the check-in time comes, tested in that order.
std::pair<std::vector<base::wire::WorkerWaitRow>, WaitEnd> waitLoop(
    const std::set<std::string>& states, bool any, std::chrono::system_clock::time_point deadline,
    std::optional<std::chrono::system_clock::time_point> checkIn,
    std::chrono::milliseconds interval,
    const std::function<std::vector<base::wire::WorkerWaitRow>()>& poll);

// The statuses that count as reached, from --for and --brief.
std::set<std::string> waitStates(const Args& args);

// Why idle workers stopped, from their runs' logs read from the newest
// event back, each log once and only as far as it must: until every worker
// asked of has its last stop or the work that came after it (a run of 40
// workers and a day's mail holds thousands of events).
class StopLogs {
 public:
  explicit StopLogs(std::set<std::string> workers) : workers_(std::move(workers)) {}
  // Sets the row's stop reason, its words and when its limit resets, from
  // the logs of up to two runs: the first that holds a stop of the worker's.
  // `id` is one of the workers the logs were made for.
  void fill(base::wire::WorkerStop& row, const std::string& id,
            const std::vector<std::string>& runs);

 private:
  // Each worker's last stop in a run, or none when a start, a send or its
  // done came after it.
  const std::map<std::string, std::optional<orch::Event>>& stopsOf(const std::string& run);

  const std::set<std::string> workers_;
  std::map<std::string, std::map<std::string, std::optional<orch::Event>>> runs_;
};
// The stop of every "idle" row, its runs the one it works in and its own.
void stopRows(std::vector<base::wire::WorkerListRow>& rows);

// The notes printed behind a row.
std::string idleNote(const base::wire::WorkerWaitRow& row, const orch::NowIn& now);
std::string checkInNote(const base::wire::WorkerWaitRow& row);

}  // namespace qv::cli
