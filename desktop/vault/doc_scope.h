// Where a Doc tab's native fallback looks: the scope (from tabs.json or a
// page, so from outside) joined to this machine's vault folder, confined to
// it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop::vault {

// `<vault>/<scope>` when the scope stays inside: empty gives the vault
// itself; an absolute scope, a ".." or "." part, an empty part, a NUL, or a
// link on the way (when the folder exists) gives none, and nothing opens.
std::optional<std::string> doc_scope_folder(const std::string& vault, std::string_view scope);

}  // namespace desktop::vault
