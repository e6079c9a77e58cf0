// The hook verb that coding agents run on every event.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::hookclient {

// Reduces the agent's event on standard input and delivers it to the share.
base::Status Run(const std::vector<std::string>& args, std::FILE* in);

}  // namespace qv::hookclient
