/*
 * Keeps at most one lasting hold, taken and released through Want, and finds out by short trials
 * whether a hold is possible. A non-empty release_ means the hold is out. Want calls the hold
 * function under mu_, while Possible takes trial_ first and mu_ only briefly.
 */
#include "qv/awake/keeper.h"

#include <cstdio>

namespace qv::awake {

Keeper::Keeper(Hold hold, std::function<void(const std::string&)> logf)
    : hold_(std::move(hold)), logf_(std::move(logf)) {}

Keeper::~Keeper() {
  Want(false);
}

void Keeper::note(bool possible) {
  // The first answer counts as a change too, since possible_ starts out empty.
  if (possible_ != possible) ++stamp_;
  possible_ = possible;
  checked_ = std::chrono::steady_clock::now();
}

void Keeper::Want(bool on) {
  std::lock_guard l(mu_);
  if (on) {
    if (release_ || !hold_) return;
    auto r = hold_();
    note(r.has_value());
    if (r) {
      release_ = std::move(*r);
      ++stamp_;
      return;
    }
    if (told_) return;
    told_ = true;
    std::string line = "qv: cannot keep this machine awake: " + r.error().text();
    if (logf_)
      logf_(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  if (!release_) return;
  Release release = std::move(release_);
  // A moved-from std::function may still hold a target, so it is emptied explicitly.
  release_ = nullptr;
  ++stamp_;
  release();
}

bool Keeper::Holding() {
  std::lock_guard l(mu_);
  return static_cast<bool>(release_);
}

bool Keeper::Possible() {
  auto known = [this]() -> std::optional<bool> {
    std::lock_guard l(mu_);
    if (!hold_) return false;
    if (release_) return true;
    if (possible_ && (*possible_ || std::chrono::steady_clock::now() - checked_ < kRecheck))
      return possible_;
    return std::nullopt;
  };
  if (auto k = known()) return *k;
  // The trial runs outside the keeper's lock, beside any hold Want takes.
  std::lock_guard t(trial_);
  // Another thread may have finished its trial while this one waited.
  if (auto k = known()) return *k;
  auto r = hold_();
  if (r) (*r)();
  std::lock_guard l(mu_);
  note(r.has_value());
  return r.has_value();
}

uint64_t Keeper::Stamp() {
  (void)Possible();
  std::lock_guard l(mu_);
  return stamp_;
}

}  // namespace qv::awake
