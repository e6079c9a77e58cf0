// A worker's owned paths: which files of a shared checkout a worker may
// change. The hook refuses edits elsewhere under the worker's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::orch {

// The option text split at commas, entries trimmed, empty ones dropped and
// backslashes turned into slashes.
std::vector<std::string> ParseOwns(std::string_view text);

struct EditCheck {
  bool allowed = true;
  std::string reason;  // the refusal, when not allowed
};

// Whether the worker whose folder is `root` may change `path`. Paths outside
// the root are not the owned list's business and are allowed.
EditCheck MayEdit(const std::vector<std::string>& owned, std::string_view root,
                  std::string_view path);

// Whether one entry covers the path; root and path already cleaned.
bool ownsPath(std::string_view entry, std::string_view root, std::string_view path);

// The anchored expression for a pattern with "*", "?" and "**".
std::string globRE(std::string_view pattern);

// Lexical cleaning with "/": doubled separators, "." and ".." resolved.
std::string cleanPath(std::string_view path);

}  // namespace qv::orch
