// Work a service runs on threads of its own: each task gets a stop token,
// and the owner's end stops and joins every task still running.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qv::orch {

class OwnedTasks {
 public:
  OwnedTasks() = default;
  OwnedTasks(const OwnedTasks&) = delete;
  OwnedTasks& operator=(const OwnedTasks&) = delete;
  // Stops every task and waits for its end.
  ~OwnedTasks();

  // Runs `fn` on a thread of its own; finished tasks are let go here.
  void Start(std::function<void(std::stop_token)> fn);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu_;
  std::vector<Task> tasks_;
};

// Waits `d` or until the stop is asked for: false when it was.
bool Pause(std::stop_token stop, std::chrono::milliseconds d);

}  // namespace qv::orch
