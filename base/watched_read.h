// What is read from files in a few folders, kept until a change there: a
// DirWatch (removals too) over each folder and the folder above it tells of
// a file written, made, removed or moved, and of the folder itself made,
// removed or replaced. Every change shows on the first Get after it: there
// is no timed cache. A folder that cannot be watched (or, while it is
// missing, whose parent cannot) is read on every Get. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/dir_watch.h"

namespace base {

class WatchedFolders {
 public:
  using Reader = std::function<std::shared_ptr<const void>()>;
  explicit WatchedFolders(Reader read) : read_(std::move(read)) {}

  // What the reader gave last, or a new read when one of `folders` changed
  // since. Other folders than the last call's are watched from then on, and
  // read at once; none: read on every call.
  std::shared_ptr<const void> Get(const std::vector<std::string>& folders);

 private:
  const Reader read_;
  std::mutex mu_;
  DirWatch watch_{true};
  std::vector<std::string> folders_;  // of the files read
  std::set<std::string> watched_;     // those and the folders above them
  std::shared_ptr<const void> kept_;
  uint64_t changes_ = 0;  // seen, so that an older read is never kept
};

template <class T>
class WatchedRead {
 public:
  explicit WatchedRead(std::function<T()> read)
      : folders_([read = std::move(read)] { return std::make_shared<const T>(read()); }) {}
  std::shared_ptr<const T> Get(const std::vector<std::string>& folders) {
    return std::static_pointer_cast<const T>(folders_.Get(folders));
  }

 private:
  WatchedFolders folders_;
};

}  // namespace base
