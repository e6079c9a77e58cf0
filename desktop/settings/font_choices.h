// The terminal-font picker's list: "MesloLGS NF" first, then the families
// that look monospace, then the rest, each group in case-insensitive order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop::settings {

// The name, lower-cased, holds one of 28 words ("mono", "code", " nf", ...);
// plain substring tests, so "Hackney" counts through "hack".
bool is_monospace_family(std::string_view family);
// The choices from a list of family names.
std::vector<std::string> font_choices_of(std::vector<std::string> families);
// The choices from the text system's families.
std::vector<std::string> monospace_font_choices();

}  // namespace desktop::settings
