// `qv worker wait`: holds the calling agent until its workers reach a set
// of states, comes back at a check-in time, and says by its exit status
// whether all is done (0), the wait ran out or checked in (2), or a worker
// asks something (3). The rows' stop reasons serve the worker list too.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/cli/verbs.h"
#include "qv/orch/stops.h"
#include "qv/state/state.h"

namespace qv::cli {

int workerWait(const Args& args, bool json);

// One pass of the wait's poll: a row for each target from one read of the
// share's agents and one listing of the panes.
std::vector<nlohmann::json> waitRows(const state::Agent& share,
                                     const std::vector<std::string>& targets, bool brief);

// A duration as people write one: decimal numbers with an optional fraction,
// each with a unit (ns, us, µs, ms, s, m, h), the whole optionally signed;
// a bare 0 is zero. Nothing for any other text.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

enum class WaitEnd { met, timedOut, checkedIn };

// Polls until the rows reach the states (one of them with `any`, else all),
// the deadline passes or the check-in time comes, tested in that order.
std::pair<std::vector<nlohmann::json>, WaitEnd> waitLoop(
    const std::set<std::string>& states, bool any, std::chrono::system_clock::time_point deadline,
    std::optional<std::chrono::system_clock::time_point> checkIn,
    std::chrono::milliseconds interval, const std::function<std::vector<nlohmann::json>()>& poll);

// The statuses that count as reached, from --for and --brief.
std::set<std::string> waitStates(const Args& args);

// Why an idle worker stopped, from the logs of up to two runs: adds
// "stopReason", "stopWhy" and "resetsAt" to the row.
void stopRow(nlohmann::json& row, const std::string& id, const std::vector<std::string>& runs);
// stopRow for every "idle" row, its runs from "_inRun" and "run".
void stopRows(std::vector<nlohmann::json>& rows);

// The notes printed behind a row.
std::string idleNote(const nlohmann::json& row, const orch::NowIn& now);
std::string checkInNote(const nlohmann::json& row);

}  // namespace qv::cli
