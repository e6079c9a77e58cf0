// Every route declared in base/wire, in one list: wire_ts writes the web
// front's route map from it, and base/wire's tests check that no two rows
// share a method and a path. A route's row stands in its family's header
// (`base::wire::routes`), and here once.
#pragma once

#include <tuple>

#include "base/wire/usage.h"

namespace base::wire::routes {

inline constexpr auto kAll = std::tuple{
    usage,
    usage_guard,
    usage_guard_set,
};

}  // namespace base::wire::routes
