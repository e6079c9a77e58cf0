// The per-user home folder that holds every file qv keeps.
#pragma once

#include <string>

#include "base/error.h"

namespace qv::home {

// QUORVEL_HOME when set and not empty, else ".quorvel" in the user's profile
// folder, else ".quorvel" relative to the working folder. Creates nothing.
std::string Dir();

// Makes sure <home> exists and is private to the user (0700): it holds tokens.
base::Status EnsurePrivate();

}  // namespace qv::home
