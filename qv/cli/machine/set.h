// qv set: this machine's settings that live as small files in the home
// folder (how long uploads stay, the relay's address and token), listed and
// changed; a new relay goes to the running share when it can take it.
#pragma once

#include <string>

namespace qv::cli {

// "forever" for 0 or less, "1 day", else "<n> days".
std::string keepWord(int days);
// A secret as it may be shown: eight bullets and its last four bytes, or one
// bullet per byte of a short one; empty stays empty.
std::string mask(const std::string& text);
// The number of days an uploads-keep value names ("7", "7d", "7 days",
// "forever", 0 for forever), or -1 when it names none from 0 to 3650.
int parseKeepDays(const std::string& value);

}  // namespace qv::cli
