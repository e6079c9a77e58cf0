// The find bar's query as a regular expression: matched literally, and
// without regard to case unless it holds an upper-case letter.
#pragma once

#include <string>
#include <string_view>

namespace desktop::terminal {

std::string find_pattern(std::string_view query);

}  // namespace desktop::terminal
