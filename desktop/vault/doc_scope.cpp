#include "desktop/vault/doc_scope.h"

#include <sys/stat.h>

#include "base/fs.h"

namespace desktop::vault {

std::optional<std::string> doc_scope_folder(const std::string& vault, std::string_view scope) {
  if (scope.empty()) return vault;
  // One trailing separator is the same folder.
  if (scope.size() > 1 && scope.back() == '/') scope.remove_suffix(1);
  if (!base::plain_relative(scope)) return std::nullopt;
  // No link on the way: each part that exists must be what it says.
  std::string path = vault;
  size_t at = 0;
  while (at <= scope.size()) {
    size_t end = scope.find('/', at);
    if (end == std::string_view::npos) end = scope.size();
    path = base::join(path, scope.substr(at, end - at));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) break;  // nothing further exists
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    at = end + 1;
  }
  return base::join(vault, scope);
}

}  // namespace desktop::vault
