// Wakes a waiter when something changes in one of the folders it watches:
// what lets a follower of files read a change at once instead of at its next
// look. Where the system gives no such notice (or its watches run out) a
// folder is simply not watched, and Wait only keeps the waiter's pace.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace base {

class DirWatch {
 public:
  // `removals`: a file deleted or moved away is a change too, and so is a
  // watched folder removed or moved away (let go: the next Watch that names
  // it watches what is then at its path).
  explicit DirWatch(bool removals = false);
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // The folders watched from now on; the others are let go. Called from the
  // waiter's thread only.
  void Watch(const std::set<std::string>& dirs);
  // Watches one more folder, keeping the others: a walker that watches each
  // folder before it lists it sees every change made meanwhile in a notice.
  // Whether it is watched. Called from the waiter's thread only.
  bool Add(const std::string& dir);
  // Whether a change in `dir` would end a Wait.
  bool Watching(const std::string& dir) const { return wds_.contains(dir); }
  // Waits at most `limit` for a change in a watched folder (true) or for
  // Interrupt; takes every notice that has come, so the next Wait waits for a
  // new one. Called from the waiter's thread only.
  bool Wait(std::chrono::milliseconds limit);
  // Takes the notices that have come, without waiting: whether one told of a
  // change. Called from the waiter's thread only.
  bool Poll();
  // A change that a notice tells of: the watched folder and the name in it
  // (empty for the folder itself).
  struct Notice {
    std::string dir, name;
  };
  // Takes the notices that have come, without waiting, into `out`; false
  // when some were lost (the system's queue overflowed), so that every
  // watched folder must be looked at again. Called from the waiter's thread
  // only.
  bool PollNamed(std::vector<Notice>& out);
  // Whether notices have come that no Poll or Wait has taken yet, without
  // taking them; from any thread.
  bool Pending() const;
  // Ends the current or the next Wait at once; from any thread.
  void Interrupt();

 private:
  bool take(std::vector<Notice>* named = nullptr, bool* lost = nullptr);

  bool removals_ = false;
  int notify_fd_ = -1;
  int interrupt_fd_ = -1;
  std::map<std::string, int> wds_;
};

}  // namespace base
