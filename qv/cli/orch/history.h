// A run's history as `qv orch history` prints it: the share's history
// record with --json, else a time-ordered list of who handed what to whom.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/cli/verbs.h"
#include "qv/orch/events.h"
#include "qv/orch/stops.h"

namespace qv::cli {

// `qv orch history [--run r-…] [--all] [--limit N] [--json]`.
int orchHistory(const Args& args, bool json);

// The pieces of the text form, apart for their tests.
// How an "idle" event says why the agent stopped.
std::string idleWhat(const orch::Event& e, const orch::NowIn& now);
// The kind's label: "told" for "delivered", " ✗" after a failed one.
std::string historyLabel(const orch::Event& e);
// The events of the runs in the order read, oldest first, the newest `limit`.
std::vector<orch::Event> historyEvents(const std::vector<std::string>& runs, int limit);
// The text form: a header each time the run changes, one row an event;
// "  nothing yet" when there are none. `objective` gives a run's objective.
std::string historyText(const std::vector<orch::Event>& events,
                        const std::function<std::string(const std::string&)>& objective,
                        const orch::NowIn& now);

}  // namespace qv::cli
