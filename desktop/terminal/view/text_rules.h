// Two small text rules of the terminal view: the search pattern of the find
// bar and the command name on a line of a process listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::terminal {

// The typed text as a literal pattern: "(?i)" first unless it holds an
// upper-case letter (Unicode's, so É counts), and a backslash before each of
// \ . + * ? ( ) | [ ] { } ^ $ # & - ~.
std::string find_pattern(std::string_view text);

// The command on a listing line "<pid> <command>" when its pid is `pid`:
// the last path segment with leading "-" removed (a login shell's "-zsh").
std::optional<std::string> listing_name(std::string_view line, uint32_t pid);

}  // namespace desktop::terminal
