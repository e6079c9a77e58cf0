// The share's one-line log: the local date and time, then the text.
#pragma once

#include <string>

namespace qv::agent {

void logf(const std::string& line);

}  // namespace qv::agent
