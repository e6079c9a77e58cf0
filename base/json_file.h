// JSON state files: two-space indentation, written through a temporary
// sibling and a rename, optionally under the file's `<name>.lock`.
#pragma once

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/error.h"

namespace base {

// Reads and parses a JSON file; errors name the file.
Result<nlohmann::ordered_json> read_json(const std::string& path);

// The text of a state file: two-space indentation, no line feed at the end.
std::string json_text(const nlohmann::ordered_json& value);

// Writes the JSON atomically (temporary sibling, rename) with the given mode.
// With `trailing_newline` a line feed ends the file.
Status write_json_atomic(const std::string& path, const nlohmann::ordered_json& value, mode_t mode,
                         bool trailing_newline = false);

}  // namespace base
