// The queue of one live stream: its producer pushes events from any thread
// and never waits; the stream's own task is woken by the queue and never
// polls it. A queue that is full is closed, which ends its stream (the
// client comes back for a fresh start).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qv::stream {

// One event: its name, its number (the producer's own sequence) and its
// data, whose keys go out in their own order.
struct Event {
  std::string Name;
  int64_t Seq = 0;
  nlohmann::ordered_json Data;
};

class Queue {
 public:
  explicit Queue(size_t limit = 256) : limit_(limit) {}

  // False when the queue is closed, or full (it is then closed).
  bool push(Event e);
  void close();
  bool Closed() const;

  // For a reader on a thread of its own: the next event, or nothing when the
  // wait ran out or the queue has closed.
  std::optional<Event> Next(std::chrono::milliseconds wait);
  // For a stream's task: every event waiting now; `closed` tells whether the
  // queue has closed.
  std::vector<Event> Take(bool& closed);
  // Called whenever an event arrives or the queue closes, on the pushing
  // thread with the queue's lock held: it must only wake (empty: none).
  void SetWake(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> q_;
  bool closed_ = false;
  size_t limit_;
  std::function<void()> wake_;
};

}  // namespace qv::stream
