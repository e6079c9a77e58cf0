// The share process: `qv __agent`.
#pragma once

#include <string>
#include <vector>

namespace qv::agent {

// The share's version string; "dev" until the entry sets it.
void SetVersion(const std::string& version);
const std::string& Version();

// Runs the share with the arguments after "__agent"; answers the exit status.
int Run(const std::vector<std::string>& args);

}  // namespace qv::agent
