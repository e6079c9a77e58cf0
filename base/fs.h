// File helpers: whole-file reads and writes, the atomic temporary-sibling
// write, existence as the runtime checks it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

Result<std::string> read_file(const std::string& path);

// Writes the bytes in place (truncating) with the given mode for a new file;
// the mode is also applied to an existing file.
Status write_file(const std::string& path, std::string_view bytes, mode_t mode);

// Writes to a temporary sibling, flushes it and renames it over the target, so
// that a reader sees either the old file or the whole new one.
Status write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode);

// Creates the folder and its parents; `mode` applies to the folders created.
Status make_dirs(const std::string& path, mode_t mode);

// A path exists unless the file system answers that it does not (any other
// failure to examine it counts as existing).
bool exists(const std::string& path);

bool is_dir(const std::string& path);

// Removes a file or a folder with everything under it; a missing path is fine.
Status remove_all(const std::string& path);

// Joins with "/" (no doubled separators).
std::string join(std::string_view a, std::string_view b);

// The folder part of a path ("." when it has none).
std::string dirname(std::string_view path);

// The last part of a path.
std::string basename(std::string_view path);

// The shortest path naming the same place by lexical rules alone: doubled
// "/" and "." dropped, ".." taking away the part before it ("/.." is "/");
// "." for an empty result.
std::string clean_path(std::string_view path);

// The first executable regular file of that name in the PATH folders; empty
// when there is none. An empty entry stands for ".", unless relative entries
// are skipped (then a program found is never chosen by the working folder).
std::string look_path(std::string_view name, bool skip_relative = false);

}  // namespace base
