// Pane keys: a name of its own that a pane keeps in @qv-key, by which runs
// find it again once its pane id no longer holds.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "qv/orch/store.h"

namespace qv::orch {

// A pane's key and the runs it is in, from one listing.
struct PaneAnchor {
  std::string Key, Run, InRun;
};

// "k-" and 12 random hexadecimal digits.
std::string NewKey();

std::map<std::string, PaneAnchor> ParseAnchors(std::string_view output);

// The pane that is the worker's parent in the run now, and whether it is in
// the run.
std::pair<std::string, bool> ParentHere(const Run& r, const Worker& w,
                                        const std::map<std::string, PaneAnchor>& anchors);

}  // namespace qv::orch
