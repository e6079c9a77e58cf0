// The pane-key tables of the orchestration runs: which conversation each
// keyed pane (the @qv-key pane option) had, and which runs it belongs to.
// The share's keeper and the restore verb turn them into resume lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qv/orch/store.h"

namespace qv::orch {

struct KeyConv {
  std::string Kind;  // the agent; empty for a coordinator
  std::string Conv;  // its conversation id
  bool operator==(const KeyConv&) const = default;
};

struct KeyTables {
  std::map<std::string, KeyConv> convs;                  // pane key -> its conversation
  std::map<std::string, std::vector<std::string>> runs;  // pane key -> run ids, newest first
};

// Over every run that loads (`Runs`, newest first): a run's coordinator key
// with its conversation and an empty kind, and every worker of this machine
// with its agent and conversation. A key keeps the first conversation
// found; keys without one are only in `runs`. No runs give two empty
// tables; nothing fails.
KeyTables Keyed();
KeyTables KeyedOver(const std::vector<Run>& runs);

// Writes into the runs the conversation each keyed pane holds now (pane
// key -> conversation id): a coordinator's into the run's coordinatorConv,
// a worker's of this machine into its conv. Only records that change are
// written. The runs changed.
std::vector<std::string> NoteConversations(const std::map<std::string, std::string>& byKey);

}  // namespace qv::orch
