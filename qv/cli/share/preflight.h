// The self-check: before a share is started or replaced, prove that one can
// run here: the web front is there, the multiplexer runs, the terminal server
// starts, listens on the loopback address and answers.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace qv::cli {

// What preflightOf gives for a qv that does not know __preflight.
inline constexpr const char* kNoSelfCheck = "that version has no self-check";

base::Status preflight(std::chrono::milliseconds limit);

// Starts the terminal server at `path` on a loopback port (picked here when
// `pick`, else by the server) and checks that it answers, all within `limit`.
base::Status checkTtydAt(const std::string& path, std::chrono::milliseconds limit, bool pick);

// A free port on 127.0.0.1.
base::Result<int> loopbackPort();

// Runs `<path> __preflight` (60 s): passed, kNoSelfCheck (of kind Unsupported:
// an older build without the check), or its complaint.
base::Status preflightOf(const std::string& path);

}  // namespace qv::cli
