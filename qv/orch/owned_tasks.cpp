#include "qv/orch/owned_tasks.h"

#include <condition_variable>

namespace qv::orch {

OwnedTasks::~OwnedTasks() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  // The threads are stopped and joined here, outside the lock.
  for (auto& t : tasks) t.thread.request_stop();
}

void OwnedTasks::Start(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), done](std::stop_token st) {
                          fn(st);
                          done->store(true);
                        })});
}

bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::unique_lock lock(m);
  std::condition_variable_any cv;
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qv::orch
