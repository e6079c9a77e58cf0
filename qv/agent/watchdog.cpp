#include "qv/agent/watchdog.h"

#include <unistd.h>

namespace qv::agent {

namespace {

constexpr int kMissesToGone = 3;
// The listing's own limit runs this far past the check's: a command is cut
// off at the time left counted in whole milliseconds, so one given only the
// check's limit can end just inside it, a hang that would pass for an answer.
constexpr std::chrono::milliseconds kListingOverrun{100};

}  // namespace

// One check's report, in a one-place box: the check never blocks on it.
struct Watchdog::Check {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> answer;
  bool finished = false;
};

Watchdog::~Watchdog() {
  if (checker_.joinable()) checker_.join();
}

health::Snapshot Watchdog::Snapshot() const {
  std::shared_lock lock(mu_);
  return last_;
}

health::Snapshot SnapshotOf(const Watchdog* w) {
  return w ? w->Snapshot() : health::Snapshot{};
}

bool Watchdog::stopped() const {
  std::lock_guard lock(stopMu_);
  return stopped_;
}

bool Watchdog::alive(const base::Context& ctx) {
  if (!m || m->ID() == "none") return true;
  const auto now = std::chrono::steady_clock::now();
  if (answered && asked_ && now - *asked_ < askEvery && now - answered() < every) {
    misses_ = 0;
    return true;
  }
  asked_ = now;
  base::Context limit = ctx.within(checkLimit);
  // At most one task talks to the multiplexer: a check still hanging from
  // before is waited for within this check's own time, and one that outlasts
  // it too is this check's miss.
  bool free = true;
  if (check_) {
    std::unique_lock lock(check_->mu);
    free = check_->cv.wait_until(lock, limit.deadline, [c = check_] { return c->finished; });
  }
  std::optional<bool> answer;
  if (free) {
    if (checker_.joinable()) checker_.join();
    auto c = std::make_shared<Check>();
    check_ = c;
    checker_ = std::thread([c, mux = m, limit] {
      bool ok = false;
      if (mux->Available()) {
        base::Context listing = limit;
        listing.deadline += kListingOverrun;
        (void)mux->ListSessions(listing);
        ok = !limit.done();
      }
      {
        std::lock_guard lock(c->mu);
        c->answer = ok;
        c->finished = true;
      }
      c->cv.notify_all();
    });
    std::unique_lock lock(c->mu);
    c->cv.wait_until(lock, limit.deadline, [&] { return c->answer.has_value(); });
    answer = c->answer;
  }
  if (answer && *answer) {
    misses_ = 0;
    return true;
  }
  ++misses_;
  return misses_ < kMissesToGone;
}

std::optional<std::string> changeLine(const health::Snapshot& prev, const health::Snapshot& next) {
  if (next.level == prev.level && next.mux == prev.mux) return std::nullopt;
  if (next.mux == "gone")
    return "the multiplexer stopped answering \u2014 sessions are unreachable; see qv ls";
  if (prev.mux == "gone") return "the multiplexer is answering again";
  if (next.level == "critical" || next.level == "warn")
    return "machine " + next.level + ": " + next.note;
  if (next.level == "ok" && !prev.level.empty()) return "machine ok again";
  return std::nullopt;
}

void Watchdog::measure(const base::Context& ctx) {
  int self = static_cast<int>(::getpid());
  int muxPid = muxPID ? muxPID() : 0;
  health::Liveness check = [this](const base::Context& c) { return alive(c); };
  health::Snapshot next = take ? take(ctx, self, muxPid, check, thresh)
                               : health::Take(ctx, self, muxPid, check, thresh);
  health::Snapshot prev;
  {
    std::unique_lock lock(mu_);
    prev = std::move(last_);
    last_ = next;
  }
  if (auto line = changeLine(prev, next); line && logf) logf(*line);
}

void Watchdog::Run(std::stop_token stop, Ticker tick) {
  if (!on) return;
  if (!tick) {
    tick = [every = every](std::stop_token s) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      return !cv.wait_for(lock, s, every, [] { return false; }) && !s.stop_requested();
    };
  }
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback cancel(stop, [cancelled] { cancelled->store(true); });
  base::Context ctx{base::Context::Clock::time_point::max(), cancelled};
  measure(ctx);
  while (!stop.stop_requested() && tick(stop)) measure(ctx);
  if (checker_.joinable()) checker_.join();
  std::lock_guard lock(stopMu_);
  stopped_ = true;
}

}  // namespace qv::agent
