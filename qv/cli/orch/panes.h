// What the worker verbs read about panes: the share's view of each agent
// (`agentPanes`), every pane's orchestration options from one listing
// (`orchPanes`), and the state word of a worker made of both
// (`workerStatus`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/state/state.h"

namespace qv::cli {

// One pane as the share's /api/agents lists it.
struct AgentPane {
  std::string ID, State;
  int64_t Since = 0;      // Unix ms
  int64_t Submitted = 0;  // Unix ms of the last prompt submitted
  std::string Title;
};

// Pane id -> its agent; empty when the call fails.
std::map<std::string, AgentPane> agentPanes(const state::Agent& share);

// One pane's orchestration options.
struct OrchPane {
  std::string ID, Run, Role, Parent, Name, Done, Task, Summary;
  int Window = 0;
  int64_t Sent = 0;  // Unix ms of the last work sent (@qv-sent)
  std::string InRun;
  bool Adopted = false;
  std::string About, Brief, BriefState;
  int64_t BriefAt = 0;
};

// The list-panes format `parseOrchPanes` reads: sixteen fields.
extern const std::string_view kOrchPaneFormat;

// The rows of every pane that belongs to a run; empty when tmux fails.
std::vector<OrchPane> orchPanes();
// The rows of a listing: lines of fewer than 16 fields, without a run or of
// a pane already listed (a grouped session shows it twice) are skipped.
std::vector<OrchPane> parseOrchPanes(std::string_view listing);

// "done", "waiting", "working", "idle" or "exited", from the pane's row
// (none when the pane is gone) and the share's state and since for it.
std::string workerStatus(const OrchPane* row, const std::string& state, int64_t since);
// The same at a given time (Unix ms), for tests.
std::string workerStatusAt(const OrchPane* row, const std::string& state, int64_t since,
                           int64_t now);

}  // namespace qv::cli
