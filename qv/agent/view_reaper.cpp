#include "qv/agent/view_reaper.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace qv::agent {

using namespace std::chrono_literals;

std::chrono::seconds ViewGrace() {
  const char* v = std::getenv("QUORVEL_VIEW_GRACE_SECONDS");
  std::string_view s = v ? v : "";
  long long n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || n <= 0) return 10min;
  return std::chrono::seconds(n);
}

void ReapViews(std::stop_token stop, const mux::Tmux& tmux, std::chrono::seconds grace) {
  if (!tmux.views().grouped()) return;
  const auto every = std::clamp<std::chrono::seconds>(grace / 4, 1s, 60s);
  // A tmux that hangs is let go of when the share stops.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback onStop(stop, [cancelled] { cancelled->store(true); });
  const mux::Context forever{mux::Context::Clock::time_point::max(), cancelled};
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // A view is at most `every` past its grace when it ends.
  while (!cv.wait_for(lock, stop, every, [] { return false; }) && !stop.stop_requested())
    tmux.views().reapViews(forever.within(10s), grace);
}

}  // namespace qv::agent
