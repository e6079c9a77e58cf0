// Terminal control sequences taken out of a program's output line.
#pragma once

#include <string>
#include <string_view>

namespace qv::upgrade {

// Removes every ESC "[" ... up to and including the first byte from 64 to
// 126; a sequence cut off by the end removes the rest. Other bytes stay.
std::string stripANSI(std::string_view text);

}  // namespace qv::upgrade
