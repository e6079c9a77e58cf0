// Where documents live under the home folder.
#pragma once

#include <string>

namespace qv::docs {

// <home>/docs: the flat documents folder.
std::string FlatDir();
// <home>/outbox: texts waiting for a share.
std::string OutboxDir();
// The documents folder a share opens its store on: the flat folder (a vault
// index comes with migration, which this qv does not make).
std::string Dir();

}  // namespace qv::docs
