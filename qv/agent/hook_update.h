// At start the share brings the agents' outdated report-back hooks up to
// date (unless the user turned that off) and says what it changed.
#pragma once

#include <cstdio>

namespace qv::agent {

// Runs the automatic update of the hook sets; one line a change, and the
// first failure, on `out` (the share's log).
void updateHooks(std::FILE* out);

}  // namespace qv::agent
