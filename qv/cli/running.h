// Finding the running share from a verb, and whether a stream is a terminal.
#pragma once

#include <cstdio>

#include "qv/state/state.h"

namespace qv::cli {

// The live share's record, or "not sharing — run qv first" on standard error
// and the verb ends with status 1.
state::Agent requireAgent();

// True when the stream is a character device (a terminal); false for a pipe,
// a file, or a stream that cannot be examined.
bool isTTY(std::FILE* stream);

}  // namespace qv::cli
