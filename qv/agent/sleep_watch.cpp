#include "qv/agent/sleep_watch.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "base/clock.h"

namespace qv::agent {

using namespace std::chrono_literals;

std::optional<Slept> sleptFrom(int64_t prevWallMs, int64_t wallMs,
                               std::chrono::milliseconds steadyElapsed) {
  int64_t wall = wallMs - prevWallMs;
  int64_t steady = steadyElapsed.count();
  if (wall - steady < 30000) return std::nullopt;
  return Slept{prevWallMs + steady, wallMs};
}

std::optional<Slept> slept(const Tick& prev, const Tick& now) {
  return sleptFrom(prev.wallMs, now.wallMs,
                   std::chrono::duration_cast<std::chrono::milliseconds>(now.steady - prev.steady));
}

std::string sleptLine(const Slept& s) {
  auto clock = [](int64_t ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return std::string(buf);
  };
  return "the machine slept from " + clock(s.from) + " to " + clock(s.to);
}

void watchSleep(std::stop_token stop, const SleepWatchOptions& o) {
  auto now = o.now ? o.now : [] { return Tick{base::now_ms(), std::chrono::steady_clock::now()}; };
  Tick prev = now();
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, o.every, [] { return false; });
    }
    if (stop.stop_requested()) return;
    Tick t = now();
    auto s = slept(prev, t);
    prev = t;
    if (!s) continue;
    if (o.logf) o.logf(sleptLine(*s));
    if (o.report) o.report(s->from, s->to);
  }
}

}  // namespace qv::agent
