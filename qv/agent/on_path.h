// The share's panes find the running qv as `qv`: <home>/path holds a link to
// it, and that folder goes first on the PATH that the multiplexer's server
// and every other child of the share inherit.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::agent {

// Makes <folder>/qv a link to `exe`, replacing an older one in one step; the
// folder is made (0700) when missing and must not be a link.
base::Status LinkAsQv(const std::string& folder, const std::string& exe);

// Both for the running program and <home>/path, into this process's PATH.
// Answers the folder, or empty when the link could not be made. Runs before
// the share starts any thread: it changes the environment.
std::string PutSelfOnPath();

}  // namespace qv::agent
