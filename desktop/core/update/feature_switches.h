// The features the download site's nudge switches off: one list for the
// process, installed after each update check and tested by name (exactly:
// case and blanks count) where a feature acts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop::core {

void set_feature_switches(std::vector<std::string> names);
bool is_switched_off(std::string_view name);

}  // namespace desktop::core
