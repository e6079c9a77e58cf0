// qv usage: the plan limits of the coding agents here, the poller's switch
// and the usage guard.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qv/cli/out.h"
#include "qv/usage/env.h"
#include "qv/usage/report.h"

namespace qv::cli {

// The ten-cell meter of a used share, in colour from 80 % on (the palette's).
std::string meter(double percent, const Palette& c = kColours);
// The listing of `qv usage`, styled with the palette.
std::string usageListing(const usage::Report& report, const Palette& c = kColours);
// `qv usage guard [on|off|status]`; its exit status. Styled only where `out`
// is a terminal; with `json`, the guard's report as /api/usage/guard gives it.
int usageGuard(const std::vector<std::string>& args, const usage::Env& env, std::FILE* out,
               std::FILE* err, bool json = false);
// Whether the usage guard is on.
bool usageGuardOn();

}  // namespace qv::cli
