// Letter case by Unicode's rules rather than the C locale's, which knows
// ASCII only: whether a text holds an upper-case letter (the Uppercase
// property, so É counts) and its full lower- and upper-case forms.
#pragma once

#include <string>
#include <string_view>

namespace desktop::records {

bool has_uppercase(std::string_view text);
// Invalid UTF-8 bytes read as U+FFFD.
std::string unicode_lower(std::string_view text);
// The full upper-case form ("ß" is "SS"); invalid bytes as above.
std::string unicode_upper(std::string_view text);

}  // namespace desktop::records
