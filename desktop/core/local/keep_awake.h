// The computer kept awake while an agent works: one hold for the whole
// program, a held systemd-inhibit (base/inhibit.h) that ends with the
// program even when it crashes. Every window asks through `request_awake`
// and the last request wins, as one thread state would. Taking the hold
// starts a program, so a worker of its own does it, never the UI thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace desktop::core {

class SystemAwake {
 public:
  SystemAwake();
  // Releases a hold still taken and stops the worker.
  ~SystemAwake();
  SystemAwake(const SystemAwake&) = delete;
  SystemAwake& operator=(const SystemAwake&) = delete;

  // On takes the hold (once), off releases it; returns at once.
  void request(bool on);
  // Until the worker has carried out every request made before; whether the
  // hold is taken then.
  bool settle();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;
  uint64_t asked_ = 0, done_ = 0;
  bool held_ = false, stopping_ = false, told_ = false;
  std::function<void()> release_;  // the worker's only
  std::thread worker_;
};

// The program's one hold.
SystemAwake& system_awake();

}  // namespace desktop::core
