// The vault page view's clock and time limits, apart from the tab so that a
// window's options name them without the vault's tab header.
#pragma once

#include <chrono>
#include <functional>

namespace desktop::vault {

// The page view's clock and time limits; tests shorten them.
struct VaultWebTiming {
  std::chrono::milliseconds retry{1000};
  std::chrono::milliseconds flush_limit{3000};
  std::chrono::milliseconds failed_flush_hold{10000};
  std::function<std::chrono::steady_clock::time_point()> now;  // none: the steady clock
};

}  // namespace desktop::vault
