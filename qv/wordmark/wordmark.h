// The product's word mark for the terminal: "quorvel" in block letters and a
// coloured prompt chevron, nine text rows of half-block characters.
#pragma once

#include <string>
#include <vector>

namespace qv::wordmark {

// The nine rows, top to bottom. Each non-empty row begins with two spaces and,
// with colour, carries the chevron's colour and the reset; a row that shows
// nothing is "".
std::vector<std::string> Lines(bool colour = true);

}  // namespace qv::wordmark
