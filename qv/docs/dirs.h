// Where documents live under the home folder.
#pragma once

#include <string>

namespace qv::docs {

// <home>/docs: the flat documents folder.
std::string FlatDir();
// <home>/vault/machine: the machine vault, after migration.
std::string VaultDir();
// <home>/outbox: texts waiting for a share.
std::string OutboxDir();
// <home>/vault-catalog: what the share parsed of the machine vault, kept
// between starts (catalog_cache.h).
std::string CatalogKeptFile();
// The documents folder a share opens its store on: the vault when it holds a
// valid index, else the flat folder.
std::string Dir();

}  // namespace qv::docs
