// Helpers for the tunnel tests: the fake cloudflared and waiting for conditions.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::tunnel::testing {

inline std::string fakeCloudflared() {
  return base::testing::program("fakes/cloudflared");
}

// Polls until the condition holds or the limit runs out.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qv::tunnel::testing
