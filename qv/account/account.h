// This machine's identity and the control plane's address.
#pragma once

#include <string>

namespace qv::account {

// QUORVEL_CONTROL when set and not empty, else the default control plane.
std::string Control();

// QUORVEL_MACHINE, else the host name's first label, lower-cased and cleaned
// (runs of anything but letters and digits become one "-"), at most 32 characters; "machine" when nothing is left.
std::string MachineName();

}  // namespace qv::account
