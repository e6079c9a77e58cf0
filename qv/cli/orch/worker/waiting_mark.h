// The waiting marker of a verb that waits for a pane's workers, mail or
// answer, held for the verb's whole wait and removed on every way out: a
// return, a failure that unwinds, and the signals that end a wait from
// outside (SIGINT, SIGTERM, SIGHUP). One at a time in a process.
#pragma once

#include <functional>
#include <string>

namespace qv::cli {

class WaitingMark {
 public:
  explicit WaitingMark(const std::string& pane);
  ~WaitingMark();
  WaitingMark(const WaitingMark&) = delete;
  WaitingMark& operator=(const WaitingMark&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace qv::cli
