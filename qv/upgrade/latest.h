// The share's cached newest release of its channel. Get answers from memory
// at once and starts one background fetch when the value is older than
// `Every` (an hour); a failed fetch is tried again ten minutes later. The
// fetch runs on a thread this object owns and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace qv::upgrade {

class Latest {
 public:
  using Clock = std::chrono::steady_clock;
  using FetchFn = std::function<base::Result<std::string>(const base::Context&, std::string_view os,
                                                          std::string_view channel)>;

  Latest(std::string os, std::string version, FetchFn fetch = {},
         std::chrono::milliseconds every = {}, std::function<Clock::time_point()> now = {});
  ~Latest();
  Latest(const Latest&) = delete;
  Latest& operator=(const Latest&) = delete;

  std::string Get();

  // For tests: waits until no fetch is under way.
  void Settle();

 private:
  void refresh();

  const std::string os_, version_;
  FetchFn fetch_;
  std::chrono::milliseconds every_;
  std::function<Clock::time_point()> now_;

  std::mutex mu_;
  std::condition_variable idle_;
  std::string v_, channel_;
  std::optional<Clock::time_point> at_;
  bool fetching_ = false;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread worker_;
};

}  // namespace qv::upgrade
