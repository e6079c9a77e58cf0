// When this release cannot serve here: run the newest kept release that can,
// in this process's place, never twice in a row.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qv::cli {

// Says that the self-check failed with `error`. Started as a fallback
// already (QV_FALLBACK_FROM set), or with no working kept release: says so
// (how to reinstall, for the latter) and ends the verb with status 1. Else
// runs that release in this process's place with `args` (the whole command
// line after the program) and QV_FALLBACK_FROM=<this version>, so that this
// process ends with its status. Never returns. Whatever lock or marker the
// caller holds must be released first: the kept release takes its own.
[[noreturn]] void fallBack(const base::Error& error, const std::vector<std::string>& args);

}  // namespace qv::cli
