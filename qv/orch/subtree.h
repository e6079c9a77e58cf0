// A pane's orchestration tree: the pane and every worker below it, as far
// as the run records on this machine tell. The CI overview shows the checks
// of the whole team through it.
#pragma once

#include <string>
#include <vector>

namespace qv::orch {

struct TreeMember {
  // The worker name, "coordinator" for a root that coordinates a run and is
  // nobody's worker, or empty.
  std::string Name;
  // The pane id, or for a worker elsewhere its machine, "/" and the pane id.
  std::string Pane;
  std::string Machine;  // empty for panes here
};

// The pane first, then depth-first the workers below it, each pane once,
// down to four levels; workers on other machines are listed, not walked.
std::vector<TreeMember> Subtree(const std::string& pane, const std::string& key);

}  // namespace qv::orch
