#include "qv/agent/metrics_wiring.h"

#include <unistd.h>

#include "qv/mux/tmux.h"
#include "qv/proc/proc.h"

namespace qv::agent {

using namespace std::chrono_literals;

MuxRoot::MuxRoot(Finder find, Clock now) : find_(std::move(find)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

int MuxRoot::get() {
  std::lock_guard lock(mu_);
  if (pid_ > 0 && (held_ ? !held_->Ended() : proc::Alive(pid_))) return pid_;
  pid_ = 0;
  held_.reset();
  auto t = now_();
  if (tried_ && t - *tried_ < 60s) return 0;
  tried_ = t;
  pid_ = find_ ? find_() : 0;
  if (pid_ > 0) held_ = proc::Held::Open(pid_);
  return pid_;
}

int findMuxServer(const std::shared_ptr<mux::Multiplexer>& m) {
  auto* t = dynamic_cast<const mux::Tmux*>(m.get());
  if (!t || m->ID() != "tmux") return 0;
  auto out = t->program().tmux(mux::Context::WithTimeout(3s), {"display-message", "-p", "#{pid}"});
  if (!out.ok) return 0;
  long long pid = mux::num(mux::trim(out.out));
  return pid > 1 ? static_cast<int>(pid) : 0;
}

std::shared_ptr<metrics::Buffer> newMetrics(std::shared_ptr<MuxRoot> root) {
  const int self = static_cast<int>(::getpid());
  metrics::SystemOptions so;
  so.Roots = [self, root] { return std::vector<int>{self, root->get()}; };
  so.Self = [self, root] {
    return std::pair{std::vector<int>{self}, std::vector<int>{root->get()}};
  };
  metrics::BufferOptions bo;
  bo.every = 5s;
  bo.window = 10min;
  bo.ring = static_cast<size_t>(std::max<int64_t>(1, bo.window / bo.every));
  bo.src = std::make_shared<metrics::System>(std::move(so));
  return std::make_shared<metrics::Buffer>(std::move(bo));
}

StartedMetrics startMetrics(const std::function<void(std::function<void(std::stop_token)>)>& spawn,
                            const std::shared_ptr<mux::Multiplexer>& m) {
  auto root = std::make_shared<MuxRoot>([m] { return findMuxServer(m); });
  auto buffer = newMetrics(root);
  spawn([buffer](std::stop_token stop) { buffer->Run(stop); });
  return {buffer, [buffer] { return buffer->Summary(30s); }};
}

}  // namespace qv::agent
