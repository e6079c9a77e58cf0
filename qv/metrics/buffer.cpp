#include "qv/metrics/buffer.h"

#include <algorithm>
#include <condition_variable>

#include "base/wire/metrics.h"
#include "qv/api/wire_routes.h"
#include "qv/stream/stream.h"

namespace qv::metrics {

Buffer::Buffer(BufferOptions o) : o_(std::move(o)) {
  if (o_.ring == 0) o_.ring = 1;
  ring_.resize(o_.ring);
}

int64_t Buffer::now() const {
  if (o_.now) return o_.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Buffer::Run(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  auto due = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    Tick();
    due += o_.every;
    // A machine that slept does not make up the samples it missed.
    if (auto n = std::chrono::steady_clock::now(); due < n) due = n + o_.every;
    std::unique_lock lock(m);
    cv.wait_until(lock, stop, due, [] { return false; });
  }
}

void Buffer::Tick() {
  int64_t t = now();
  Sample s = o_.src->TakeSample(t);
  Machine m = o_.src->TakeMachine();
  Add(m, s);
}

void Buffer::Add(const Machine& machine, const Sample& sample) {
  std::lock_guard lock(mu_);
  machine_ = machine;
  ring_[next_] = sample;
  next_ = (next_ + 1) % ring_.size();
  if (next_ == 0) full_ = true;
  ++seq_;
  if (subs_.empty()) return;
  stream::Event e{"sample", seq_, toJSON(sample)};
  // A queue that is full closes itself: that subscriber is cut off.
  std::erase_if(subs_, [&](const std::shared_ptr<stream::Queue>& q) { return !q->push(e); });
}

struct Snapshot Buffer::snapshotLocked() {
  struct Snapshot s;
  s.at = now();
  s.seq = seq_;
  s.every = o_.every.count();
  s.window = o_.window.count();
  s.machine = machine_;
  const int64_t cutoff = s.at - o_.window.count();
  auto keep = [&](size_t i) {
    if (ring_[i].at >= cutoff) s.samples.push_back(ring_[i]);
  };
  if (full_)
    for (size_t i = next_; i < ring_.size(); ++i) keep(i);
  for (size_t i = 0; i < next_; ++i) keep(i);
  return s;
}

struct Snapshot Buffer::Snapshot() {
  std::lock_guard lock(mu_);
  return snapshotLocked();
}

Buffer::Subscription Buffer::Subscribe() {
  auto q = std::make_shared<stream::Queue>(kSubscriberRoom);
  Subscription out;
  {
    std::lock_guard lock(mu_);
    out.snapshot = snapshotLocked();
    subs_.push_back(q);
  }
  out.queue = q;
  out.cancel = [self = weak_from_this(), weak = std::weak_ptr<stream::Queue>(q)] {
    auto q = weak.lock();
    if (!q) return;
    if (auto b = self.lock()) {
      std::lock_guard lock(b->mu_);
      if (auto it = std::find(b->subs_.begin(), b->subs_.end(), q); it != b->subs_.end())
        b->subs_.erase(it);
    }
    q->close();
  };
  return out;
}

std::optional<metrics::Summary> Buffer::Summary(std::chrono::milliseconds span) {
  struct Snapshot s = Snapshot();
  return summarize(s.at - span.count(), s);
}

bool Buffer::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .miss =
          [](api::ResponseWriter& w, const api::RouteLookup& miss) {
            api::writeError(w, 405, miss.message(), {"cache-control", "no-store"});
          },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::metrics,
              [this](api::ResponseWriter& w, api::Request&) {
                api::writeOrderedJSON(w, 200, toJSON(Snapshot()), {"cache-control", "no-store"});
              }),
      api::on(routes::metrics_stream,
              [this](api::ResponseWriter& w, api::Request& r) { stream(w, r); }));
}

void Buffer::stream(api::ResponseWriter& w, api::Request& r) {
  // The snapshot, then each sample after it; a client cut off for falling
  // behind gets what was queued, then its stream ends and it starts again.
  auto sub = Subscribe();
  stream::Serve(w, r,
                {.first = {{"snapshot", sub.snapshot.seq, toJSON(sub.snapshot)}},
                 .queue = sub.queue,
                 .stop = sub.cancel});
}

}  // namespace qv::metrics
