#include "base/watched_read.h"

#include <algorithm>

#include "base/fs.h"

namespace base {

std::shared_ptr<const void> WatchedFolders::Get(const std::vector<std::string>& folders) {
  if (folders.empty()) return read_();
  // The usual ask looks without taking the notices, so that askers on other
  // threads do not wait for one another's look. Notices are taken only under
  // the lock, together with dropping what was kept: an ask that finds none
  // waiting, after another took them, finds nothing kept.
  if (!watch_.Pending()) {
    std::lock_guard l(mu_);
    if (kept_ && folders == folders_) return kept_;
  }
  uint64_t seen;
  bool covered;
  {
    std::lock_guard l(mu_);
    if (folders != folders_) {
      folders_ = folders;
      watched_.clear();
      for (const auto& f : folders_) {
        watched_.insert(f);
        watched_.insert(dirname(f));
      }
      ++changes_;
      kept_.reset();
      // Read next in any case: the notices so far, and those of the folders
      // let go, tell nothing.
      watch_.Watch(watched_);
      watch_.Poll();
    }
    if (watch_.Poll()) {
      ++changes_;
      kept_.reset();
    }
    if (kept_) return kept_;
    // Watched before the read, so that a change meanwhile shows next time.
    // What is read is kept only while every folder is watched, or is missing
    // with the one above it watched.
    watch_.Watch(watched_);
    covered = std::ranges::all_of(folders_, [&](const std::string& f) {
      return watch_.Watching(f) || (!exists(f) && watch_.Watching(dirname(f)));
    });
    seen = changes_;
  }
  auto got = read_();
  std::lock_guard l(mu_);
  if (covered && seen == changes_) kept_ = got;
  return got;
}

}  // namespace base
