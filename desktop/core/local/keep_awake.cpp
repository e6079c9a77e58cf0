/*
 * Carries out keep-awake requests on a worker thread. request() only notes the wanted state and
 * counts itself in asked_; run() takes or releases the inhibitor with the mutex let go, then sets
 * done_ to the count it has served, which is what settle() waits for.
 */
#include "desktop/core/local/keep_awake.h"

#include "base/inhibit.h"
#include "base/log.h"

namespace desktop::core {

namespace {
constexpr const char* kLog = "quorvel_terminal::awake";
}

// The worker starts here and uses the other members at once, so worker_ must stay the last one
// declared.
SystemAwake::SystemAwake() : worker_([this] { run(); }) {}

SystemAwake::~SystemAwake() {
  {
    std::lock_guard l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void SystemAwake::request(bool on) {
  {
    std::lock_guard l(mu_);
    wanted_ = on;
    ++asked_;
  }
  cv_.notify_all();
}

bool SystemAwake::settle() {
  std::unique_lock l(mu_);
  uint64_t mark = asked_;
  cv_.wait(l, [&] { return done_ >= mark || stopping_; });
  return held_;
}

void SystemAwake::run() {
  std::unique_lock l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return stopping_ || done_ < asked_; });
    if (stopping_) break;
    // The newest request is the one carried out; those before it are moot.
    bool want = wanted_;
    // After four quick requests one pass serves all: done_ goes straight to 4.
    uint64_t mark = asked_;
    l.unlock();
    std::string refused;
    if (want && !release_) {
      auto hold = base::inhibit_hold("quorvel-terminal", "an agent is working");
      if (hold)
        release_ = std::move(*hold);
      else
        refused = hold.error().text();
    } else if (!want && release_) {
      auto release = std::move(release_);
      release_ = nullptr;
      release();
    }
    l.lock();
    // Told once for the program's life: the system will not change.
    if (!refused.empty() && !told_) {
      told_ = true;
      base::log::info(kLog, "cannot keep this machine awake: {}", refused);
    }
    held_ = static_cast<bool>(release_);
    done_ = mark;
    cv_.notify_all();
  }
  l.unlock();
  if (release_) release_();
}

SystemAwake& system_awake() {
  static SystemAwake awake;
  return awake;
}

}  // namespace desktop::core
