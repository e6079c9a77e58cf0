// Blocking work (unpacking an archive, moving files) run on a thread of its
// own, so that the runtime's two threads never wait on the disk. The
// awaiting task resumes on its own executor once the work is done and its
// thread has been joined.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "desktop/core/net/net_runtime.h"

namespace desktop::core {

namespace detail {

// The worker thread, joined by whoever lets go of it last: the resumed task,
// or, when the runtime is gone first, whatever drops the unrun completion.
struct BlockingThread {
  std::thread thread;
  ~BlockingThread() {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // only when the runtime dropped the completion inside the worker itself, at
                        // exit
    } else {
      thread.join();
    }
  }
};

}  // namespace detail

template <class T>
boost::asio::awaitable<T> run_blocking(std::function<T()> work) {
  auto initiation = [](auto handler, std::function<T()> fn) {
    auto ex = boost::asio::get_associated_executor(handler, net_runtime().executor());
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    auto worker = std::make_shared<detail::BlockingThread>();
    // The thread holds its own handle until its work is done, then hands it
    // to the completion, which joins it before the task resumes.
    worker->thread = std::thread([keep = worker, fn = std::move(fn), ex, resume]() mutable {
      std::optional<T> value(fn());
      boost::asio::post(ex, [owned = std::move(keep), resume, value = std::move(value)]() mutable {
        owned.reset();
        std::move (*resume)(std::move(*value));
      });
    });
  };
  auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      std::move(initiation), boost::asio::use_awaitable, std::move(work));
  co_return co_await std::move(op);
}

}  // namespace desktop::core
