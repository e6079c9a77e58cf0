// Three small rules the terminal views take from the core: the search
// pattern of the find bar, the selection colour of an imported colour
// scheme, and the command name on a line of a process listing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/custom_theme.h"  // Rgb

namespace desktop::core {

// The typed text as a literal pattern: "(?i)" first unless it holds an
// upper-case letter (Unicode's, so É counts), and a backslash before each of
// \ . + * ? ( ) | [ ] { } ^ $ # & - ~.
std::string find_pattern(std::string_view text);

// "Selection Color" when the scheme has it; else a quarter of the way from
// "Background Color" (black when missing) to "Foreground Color" (white).
Rgb scheme_selection_color(const std::map<std::string, Rgb>& colours);

// The command on a listing line "<pid> <command>" when its pid is `pid`:
// the last path segment with leading "-" removed (a login shell's "-zsh").
std::optional<std::string> listing_name(std::string_view line, uint32_t pid);

}  // namespace desktop::core
