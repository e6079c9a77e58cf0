// The Keeper holds the machine awake while it is wanted. How a hold is taken
// is its `Hold` function (on this system a held systemd-inhibit, hold.h);
// the keeper only decides when to take and release it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace qv::awake {

// Ends a hold that was taken.
using Release = std::function<void()>;
// Takes the stay-awake hold: its release, or why it could not be taken.
using Hold = std::function<base::Result<Release>()>;

class Keeper {
 public:
  // Without a hold function the keeper never holds; `logf` gets one line
  // (no line end), absent: standard error.
  Keeper(Hold hold, std::function<void(const std::string&)> logf);
  // A hold still taken is released.
  ~Keeper();
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // On: takes the hold when not holding (a failure is logged once for the
  // keeper's life, and tried again on the next call); off: releases it.
  void Want(bool on);
  bool Holding();
  // Whether this machine can be held awake: false without a hold function,
  // true while holding, else the answer of a trial hold taken and released
  // at once. The answer is kept (a refusal for kRecheck), and every hold
  // Want takes or fails to take renews it: every version reply asks, and a
  // trial is a process start.
  bool Possible();
  // Moves whenever Holding or Possible may answer otherwise; asks Possible
  // first, so that a refusal is tried again when due, as Possible would.
  uint64_t Stamp();

  static constexpr std::chrono::minutes kRecheck{10};

 private:
  void note(bool possible);  // mu_ held

  Hold hold_;
  std::function<void(const std::string&)> logf_;
  std::mutex mu_;
  Release release_;
  bool told_ = false;
  std::optional<bool> possible_;
  std::chrono::steady_clock::time_point checked_;
  uint64_t stamp_ = 0;  // under mu_
  std::mutex trial_;    // one trial hold at a time
};

}  // namespace qv::awake
