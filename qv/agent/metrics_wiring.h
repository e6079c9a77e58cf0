// The share's metrics: the buffer over this machine with the share's own
// process and the multiplexer server as the roots of its process trees.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qv/metrics/buffer.h"
#include "qv/mux/mux.h"
#include "qv/proc/proc.h"

namespace qv::agent {

// The multiplexer server's process id, remembered while that process lives
// (held by a pidfd: each sample asks one poll, not /proc) and looked for
// again at most once a minute while none is known.
class MuxRoot {
 public:
  using Finder = std::function<int()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit MuxRoot(Finder find, Clock now = {});
  int get();

 private:
  std::mutex mu_;
  Finder find_;
  Clock now_;
  int pid_ = 0;
  std::optional<proc::Held> held_;  // none where the system gives no pidfds
  std::optional<std::chrono::steady_clock::time_point> tried_;
};

// The tmux server's pid as the driver's server answers it; 0 for other
// multiplexers or when it does not answer.
int findMuxServer(const std::shared_ptr<mux::Multiplexer>& m);

// The buffer: 5 s, 10 minutes, 120 samples, the system clock, the roots
// [the share, the multiplexer server] and the self ([the share], [server]).
std::shared_ptr<metrics::Buffer> newMetrics(std::shared_ptr<MuxRoot> root);

struct StartedMetrics {
  std::shared_ptr<metrics::Buffer> routes;
  // The summary of the last 30 s, or none.
  std::function<std::optional<metrics::Summary>()> summary;
};

// Builds the buffer and hands its sampling loop to `spawn`, which owns the
// thread and stops it with the share.
StartedMetrics startMetrics(const std::function<void(std::function<void(std::stop_token)>)>& spawn,
                            const std::shared_ptr<mux::Multiplexer>& m);

}  // namespace qv::agent
