// A process held stopped, as a debugger or a swapped-out machine holds it.
#pragma once

namespace base::testing {

// Sends SIGSTOP and waits until every thread of the process has stopped:
// kill() only asks, and a thread may go on for a moment after it returns,
// long enough to answer one more request. Continued (SIGCONT) by resume()
// or at the end of the hold.
class StoppedProcess {
 public:
  explicit StoppedProcess(int pid);
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

  // False when the signal failed or a thread still ran after 10 s.
  bool stopped() const { return stopped_; }
  void resume();

 private:
  int pid_;
  bool held_ = false;
  bool stopped_ = false;
};

}  // namespace base::testing
