/*
 * Builds each path by joining fixed names onto the home folder; Dir alone picks between two of
 * them.
 */
#include "qv/docs/dirs.h"

#include "base/fs.h"
#include "qv/docs/vault.h"
#include "qv/home/home.h"

namespace qv::docs {

// Keep the `home::`: a bare Dir() here would call the one below, which calls back.
std::string FlatDir() {
  return base::join(home::Dir(), "docs");
}

std::string VaultDir() {
  return base::join(base::join(home::Dir(), "vault"), "machine");
}

std::string OutboxDir() {
  return base::join(home::Dir(), "outbox");
}

std::string CatalogKeptFile() {
  return base::join(home::Dir(), "vault-catalog");
}

// Chosen anew at each call, so two calls may differ once an index appears.
std::string Dir() {
  std::string vault = VaultDir();
  return readIndex(vault) ? vault : FlatDir();
}

}  // namespace qv::docs
