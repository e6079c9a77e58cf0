// How long another machine whose opening failed is left alone before it is
// opened again: the first failure holds it 15 s, each failure in a row after
// it twice as long as the one before, never more than 4 minutes. A success
// ends the hold. The command line keeps one failure at a time (the first
// step); a window that asks again and again climbs the steps.
#pragma once

#include <chrono>
#include <cstdint>

namespace base {

inline constexpr std::chrono::seconds kOpenFailureHold{15};
inline constexpr std::chrono::seconds kOpenFailureHoldMost{240};

// The hold after `failures` failures in a row (0: none).
constexpr std::chrono::milliseconds open_hold(uint32_t failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds hold = kOpenFailureHold;
  for (uint32_t i = 1; i < failures && hold < kOpenFailureHoldMost; ++i) hold *= 2;
  return hold < kOpenFailureHoldMost ? hold : std::chrono::milliseconds(kOpenFailureHoldMost);
}

}  // namespace base
