// The dashboard's command line: its words, completion of the first word, and
// the last line of a command's output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

std::vector<std::string> splitWords(std::string_view line);
std::string complete(const std::string& text);
std::string lastLine(std::string_view output);
// Output as pager lines: escape sequences removed, line ends at the end
// dropped, split at "\n".
std::vector<std::string> outputLines(std::string_view output);

}  // namespace qv::ui
