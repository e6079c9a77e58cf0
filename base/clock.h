// Wall-clock times as Unix milliseconds and RFC 3339 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Milliseconds since the Unix epoch, from the wall clock.
int64_t now_ms();

// RFC 3339 in UTC with second precision ("2026-12-16T19:39:39Z").
std::string rfc3339_utc(int64_t unix_ms);
// RFC 3339 in the local zone with its offset ("2026-12-16T20:39:39+01:00").
std::string rfc3339_local(int64_t unix_ms);

// Parses RFC 3339 ("Z" or an offset, optional fraction); nullopt when malformed.
std::optional<int64_t> parse_rfc3339(std::string_view text);

}  // namespace base
