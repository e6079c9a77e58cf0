// Test helper: waits for a condition that another process or thread brings
// about (a program's output, a file it writes, what tmux reports of a pane).
// A test that reads such a thing once, or after a fixed sleep, fails on a
// loaded machine; this looks again until it holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace base::testing {

// Looks every `every` until `holds()` is true or `limit` has passed; whether
// it held. The limit only bounds a failing wait: a passing one returns at
// the first look that sees the condition.
template <class F>
bool eventually(F&& holds, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(every);
  }
  return holds();
}

}  // namespace base::testing
