// The terminal-font picker's list: "MesloLGS NF" first, then the
// fixed-pitch families, in case-insensitive order, one row a family.
#pragma once

#include <string>
#include <vector>

namespace desktop::settings {

// The choices from a list of fixed-pitch family names.
std::vector<std::string> font_choices_of(std::vector<std::string> families);
// The choices from the text system's fixed-pitch families.
std::vector<std::string> monospace_font_choices();

}  // namespace desktop::settings
