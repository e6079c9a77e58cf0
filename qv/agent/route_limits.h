// The limits the server applies to each route of the share before its
// handler runs: how much body the route takes, and whether it is a live
// stream that holds its request open.
#pragma once

#include <string_view>

#include "qv/api/server.h"

namespace qv::agent {

// The limits of the route a path reaches (64 KiB of body and no stream
// unless the table says otherwise).
api::RouteLimits RouteLimitsFor(std::string_view path);

}  // namespace qv::agent
