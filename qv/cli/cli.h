// The command line: finds the verb and runs it.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// Runs the command line; answers the process exit status.
int Run(const std::string& version, const std::vector<std::string>& args);

}  // namespace qv::cli
