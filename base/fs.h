// File helpers: whole-file reads and writes, the atomic temporary-sibling
// write, existence as the runtime checks it, and work beneath a folder that
// never follows a link.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

Result<std::string> read_file(const std::string& path);

// Writes every byte to the descriptor, again after an interrupted or short
// write.
Status write_all(int fd, std::string_view bytes);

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

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether a path is relative with no empty, "." or ".." segment (and no
// NUL), so that joining it to a folder stays below that folder by its words.
bool plain_relative(std::string_view rel);

// Opens the folder `rel` below `root` ("" is the root itself) without
// following a link at any step: each segment is opened from the one before
// with O_NOFOLLOW, so a link planted anywhere on the way fails the call
// ("<segments> is a link") instead of leading outside the root. With
// `create`, missing folders are made with `mode`. Errors name `rel`, never
// the root, so that they can be shown to whoever sent the path.
Result<Fd> open_dir_beneath(const std::string& root, std::string_view rel, bool create = false,
                            mode_t mode = 0700);

// Removes the entry `name` of the open folder `dir` with everything under
// it, never following a link (a link is removed itself); a missing entry is
// fine. Errors name `shown`.
Status remove_all_at(int dir, const std::string& name, std::string_view shown);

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

// A relative path by those rules, with no leading "/": nullopt when a ".."
// would climb above its start; empty for an empty result.
// The components of a slash-separated path, empty ones left out ("a//b/" is
// "a", "b").
std::vector<std::string_view> path_parts(std::string_view path);

std::optional<std::string> clean_relative(std::string_view path);

// The first executable regular file of that name in the PATH folders; empty
// when there is none. An empty entry stands for ".", unless relative entries
// are skipped (then a program found is never chosen by the working folder).
std::string look_path(std::string_view name, bool skip_relative = false);
// The same over a given PATH list: relative entries are taken from
// `relative_to` when it is given, and the folder `skip_dir` is passed over.
std::string look_path_in(std::string_view list, std::string_view name, bool skip_relative,
                         std::string_view relative_to = {}, std::string_view skip_dir = {});

// A PATH list with `dir` in front, unless it is one of its folders already.
std::string path_with(std::string_view path, std::string_view dir);

}  // namespace base
