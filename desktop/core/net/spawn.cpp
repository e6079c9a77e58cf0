/*
 * Settles the meeting of a task's result with its receiver. `complete` and `deliver` both look at
 * the cell under its lock, and whichever comes second posts the callback to the UI queue, after
 * unlocking. If the receiver was released first, the value is dropped instead.
 */
#include "desktop/core/net/spawn.h"

#include <boost/asio/co_spawn.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/core/net/log.h"

namespace desktop::core::detail {

void report_task_fault(std::exception_ptr fault) {
  std::string what = "unknown fault";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log(LogLevel::Warn, "qv_core::runtime", "a task failed: " + what);
}

void start_on_net_runtime(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(net_runtime().executor(), std::move(task), [](std::exception_ptr fault) {
    if (fault) report_task_fault(fault);
  });
}

namespace {

// Posts `done(value)` to the UI thread.
void hand_over(Foreground& ui, std::function<void(std::shared_ptr<void>)> done,
               std::shared_ptr<void> value) {
  ui.post([done = std::move(done), value = std::move(value)] { done(value); });
}

}  // namespace

void complete(Handoff& cell, std::shared_ptr<void> value) {
  std::unique_lock lock(cell.mu);
  cell.completed = true;
  if (cell.receiver_gone) {
    lock.unlock();
    return;  // `value` is dropped here, inside the task
  }
  if (cell.done) {
    auto done = std::move(cell.done);
    Foreground* ui = cell.ui;
    // Moved to a local so that a shared queue stays alive until `hand_over` has posted to it; `ui`
    // is a bare pointer and owns nothing.
    std::shared_ptr<Foreground> keep = std::move(cell.keep);
    lock.unlock();
    hand_over(*ui, std::move(done), std::move(value));
    return;
  }
  cell.value = std::move(value);
}

void release_receiver(Handoff& cell) {
  // Declared before the lock, so it is destroyed after it: the value's destructor runs with the
  // cell unlocked.
  std::shared_ptr<void> dropped;
  std::lock_guard lock(cell.mu);
  cell.receiver_gone = true;
  dropped = std::move(cell.value);
}

void deliver(std::shared_ptr<Handoff> cell, Foreground& ui,
             std::function<void(std::shared_ptr<void>)> done) {
  std::unique_lock lock(cell->mu);
  if (cell->completed) {
    std::shared_ptr<void> value = std::move(cell->value);
    lock.unlock();
    hand_over(ui, std::move(done), std::move(value));
    return;
  }
  cell->ui = &ui;
  cell->done = std::move(done);
}

void deliver(std::shared_ptr<Handoff> cell, std::shared_ptr<Foreground> ui,
             std::function<void(std::shared_ptr<void>)> done) {
  Foreground& queue = *ui;
  deliver(cell, queue, std::move(done));
  std::lock_guard lock(cell->mu);
  // `done` still being there means the task has not completed, so the cell must own the queue
  // until `complete` posts. Otherwise the post is already made, under our own `ui`.
  if (cell->done) cell->keep = std::move(ui);
}

}  // namespace desktop::core::detail
