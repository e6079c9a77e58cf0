// qv task: a run's named tasks, the tasks they wait for, a worker started on
// each once those are done, and a wait until something can move. The tasks
// live in the run's record; their states are worked out each time from the
// run's workers (qv/orch/tasks.cpp).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/cli/orch/panes.h"
#include "qv/orch/store.h"

namespace qv::cli {

// Every task's row as list and wait show it, in the run's order; none when
// there are no tasks.
std::optional<std::vector<base::wire::TaskRow>> taskRowsOf(const orch::Run& run);
// The same written: null when there are none.
nlohmann::json taskRows(const orch::Run& run);

// What one pass of `task wait` sees: its verdict, and the exit status, or
// -1 when running tasks may still move and the wait goes on.
struct TaskVerdict {
  std::string why;
  int status = -1;
};
// Ready wins over all done, which wins over a worker asking (its pane's
// agent "waiting"), which wins over running; with nothing running and none
// ready, nothing can move.
TaskVerdict taskVerdict(const orch::Run& run, const std::map<std::string, AgentPane>& panes);

}  // namespace qv::cli
