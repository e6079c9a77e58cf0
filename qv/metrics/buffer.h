// The share's rolling record of this machine's load: a sample every period
// into a fixed ring, snapshots of the last window, live subscribers, and the
// summary of a recent span. It serves /api/metrics and /api/metrics/stream.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tuple>
#include <vector>

#include "qv/api/http.h"
#include "qv/metrics/records.h"
#include "qv/metrics/system.h"
#include "qv/stream/queue.h"

namespace qv::metrics {

struct BufferOptions {
  std::chrono::milliseconds every{5000};
  std::chrono::milliseconds window{600000};
  size_t ring = 120;
  std::function<int64_t()> now;  // Unix ms; absent: the system clock
  std::shared_ptr<Source> src;
};

// How many events a subscriber may fall behind before it is cut off.
inline constexpr size_t kSubscriberRoom = 16;

// Made with std::make_shared: a stream's cancel holds it weakly.
class Buffer : public api::Routes, public std::enable_shared_from_this<Buffer> {
 public:
  explicit Buffer(BufferOptions o);

  // Samples at once, then every period, until `stop` is asked.
  void Run(std::stop_token stop);
  // Takes and adds one sample.
  void Tick();
  // Stores a sample and offers it to every subscriber without waiting.
  void Add(const Machine& machine, const Sample& sample);
  struct Snapshot Snapshot();

  struct Subscription {
    struct Snapshot snapshot;
    std::shared_ptr<stream::Queue> queue;  // "sample" events
    std::function<void()> cancel;
  };
  Subscription Subscribe();

  // The summary of the samples of the last `span`, or none.
  std::optional<metrics::Summary> Summary(std::chrono::milliseconds span);

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  // Snapshots take only the buffer's lock.
  bool Blocks(const api::Request&) const override { return false; }

 private:
  struct Snapshot snapshotLocked();
  void stream(api::ResponseWriter& w, api::Request& r);
  int64_t now() const;

  BufferOptions o_;
  std::mutex mu_;
  std::vector<Sample> ring_;
  size_t next_ = 0;
  bool full_ = false;
  int64_t seq_ = 0;
  Machine machine_;
  std::vector<std::shared_ptr<stream::Queue>> subs_;
};

}  // namespace qv::metrics
