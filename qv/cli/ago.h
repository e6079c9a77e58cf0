// How long ago a moment was, as the command line prints it.
#pragma once

#include <cstdint>
#include <string>

namespace qv::cli {

// "<n>s ago", "<n>m ago", "<n>h ago" or "<n>d ago", rounded to the nearest.
std::string ago(int64_t unix_ms, int64_t now_ms);
std::string ago(int64_t unix_ms);

}  // namespace qv::cli
