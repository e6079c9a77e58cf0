#include "qv/stream/queue.h"

namespace qv::stream {

bool Queue::push(Event e) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (q_.size() >= limit_) {
    closed_ = true;
  } else {
    q_.push_back(std::move(e));
  }
  cv_.notify_all();
  if (wake_) wake_();
  return !closed_;
}

void Queue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
  if (wake_) wake_();
}

bool Queue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::optional<Event> Queue::Next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return !q_.empty() || closed_; });
  if (q_.empty()) return std::nullopt;
  Event e = std::move(q_.front());
  q_.pop_front();
  return e;
}

std::vector<Event> Queue::Take(bool& closed) {
  std::lock_guard lock(mu_);
  closed = closed_;
  std::vector<Event> out(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
  q_.clear();
  return out;
}

void Queue::SetWake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

}  // namespace qv::stream
