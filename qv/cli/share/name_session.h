// The start verb's question for a new session's name, asked only on a
// console, when the user named none and the multiplexer has no session of
// the default name yet.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv::cli {

// The session name to use: the one chosen so far (`session`, the value of
// --session or "default"), or the name the user types when asked.
std::string nameSession(const std::vector<std::string>& args, const std::string& session,
                        bool given);

// Asks on `in` and `out` until a valid name (1 to 64 of A-Z a-z 0-9 - _) or
// an empty line comes; the default at the end of input.
std::string askName(std::FILE* in, std::FILE* out, const std::string& fallback);

}  // namespace qv::cli
