// Status lines: short progress texts that a long task sends to the window
// while it works. An unbounded queue: sending never waits; lines sent after
// the window let go of its end are dropped; the task's end (its sender
// released) closes the queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/core/net/foreground.h"

namespace desktop::core {

namespace detail {

struct StatusQueue {
  std::mutex mu;
  std::deque<std::string> lines;  // sent before anyone listened
  bool closed = false;
  bool receiver_gone = false;
  Foreground* ui = nullptr;
  std::function<void(std::string)> on_line;
  std::function<void()> on_closed;
};

}  // namespace detail

class StatusSender {
 public:
  explicit StatusSender(std::shared_ptr<detail::StatusQueue> q) : q_(std::move(q)) {}
  StatusSender(StatusSender&&) noexcept = default;
  StatusSender& operator=(StatusSender&&) = delete;
  ~StatusSender() {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    q_->closed = true;
    if (q_->ui && !q_->receiver_gone) q_->ui->post(q_->on_closed);
  }

  void send(std::string line) const {
    std::lock_guard lock(q_->mu);
    if (q_->receiver_gone || q_->closed) return;
    if (q_->ui) {
      q_->ui->post([f = q_->on_line, line = std::move(line)] { f(line); });
    } else {
      q_->lines.push_back(std::move(line));
    }
  }

 private:
  std::shared_ptr<detail::StatusQueue> q_;
};

class StatusReceiver {
 public:
  explicit StatusReceiver(std::shared_ptr<detail::StatusQueue> q) : q_(std::move(q)) {}
  StatusReceiver(StatusReceiver&&) noexcept = default;
  StatusReceiver& operator=(StatusReceiver&&) = delete;
  ~StatusReceiver() {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    q_->receiver_gone = true;
    q_->lines.clear();
  }

  // Every line, in order, and then the close, on the UI thread; lines sent
  // before this call come first.
  void listen(Foreground& ui, std::function<void(std::string)> on_line,
              std::function<void()> on_closed) {
    std::lock_guard lock(q_->mu);
    q_->ui = &ui;
    q_->on_line = std::move(on_line);
    q_->on_closed = std::move(on_closed);
    for (auto& line : q_->lines) ui.post([f = q_->on_line, line] { f(line); });
    q_->lines.clear();
    if (q_->closed) ui.post(q_->on_closed);
  }

 private:
  std::shared_ptr<detail::StatusQueue> q_;
};

inline std::pair<StatusSender, StatusReceiver> status_channel() {
  auto q = std::make_shared<detail::StatusQueue>();
  return {StatusSender(q), StatusReceiver(q)};
}

}  // namespace desktop::core
