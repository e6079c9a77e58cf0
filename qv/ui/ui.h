// `qv ui`: the full-screen dashboard of this machine, fed by the local share.
#pragma once

#include <string>
#include <vector>

#include "qv/state/state.h"

namespace qv::ui {

// Runs the dashboard over the share of the record; the words follow `ui` on
// the command line. 0 after a normal end, 1 when it does not start.
int Run(const state::Agent& share, const std::vector<std::string>& words);

}  // namespace qv::ui
