// The command line: answers the version flags and help, finds the verb and
// runs its handler.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// Runs the command line (the arguments without the program name); answers
// the process exit status.
int Run(const std::string& version, const std::vector<std::string>& args);

// Whether the arguments ask for the version (its flags count anywhere): the
// answer needs nothing of the runtime, so it is given before the runtime is
// unpacked.
bool AsksVersion(const std::vector<std::string>& args);

}  // namespace qv::cli
