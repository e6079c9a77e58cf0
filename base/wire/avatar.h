// GET (and HEAD) /api/avatar?forge=<key>: the picture of a forge's owner, as
// image bytes (no record), or a plain-text refusal.
#pragma once

#include "base/wire/route_row.h"

namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> avatar{"GET", "/api/avatar", "avatar"};
inline constexpr Route<NoAsk, NoAnswer> avatar_head{"HEAD", "/api/avatar", "avatar"};
}  // namespace base::wire::routes
