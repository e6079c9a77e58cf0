// The confinement of a Doc tab's scope to this machine's vault, under the
// workspace's name: the vault family's (desktop/vault/doc_scope.h).
#pragma once

#include "desktop/vault/doc_scope.h"

namespace desktop::workspace {

using vault::doc_scope_folder;

}  // namespace desktop::workspace
