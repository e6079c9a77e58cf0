// `qv worker wait`: holds the calling agent until its workers reach a set
// of states, comes back at a check-in time, and says by its exit status
// whether all is done (0), the wait ran out or checked in (2), or a worker
// asks something (3). The rows' stop reasons serve the worker list too.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/cli/verbs.h"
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

// Why an idle worker stopped, from the logs of up to two runs: sets the
// row's stop reason, its words and when its limit resets.
void stopRow(base::wire::WorkerStop& row, const std::string& id,
             const std::vector<std::string>& runs);
// stopRow for every "idle" row, its runs the one it works in and its own.
void stopRows(std::vector<base::wire::WorkerListRow>& rows);

// The notes printed behind a row.
std::string idleNote(const base::wire::WorkerWaitRow& row, const orch::NowIn& now);
std::string checkInNote(const base::wire::WorkerWaitRow& row);

}  // namespace qv::cli
