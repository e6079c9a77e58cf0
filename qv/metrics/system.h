// What the buffer samples: a `Source`. `System` is the share's: this
// machine's processors, memory, swap and load, and two process trees (the
// share with the multiplexer server, and the share's own processes).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/metrics/records.h"
#include "qv/sysstat/sysstat.h"

namespace qv::metrics {

class Source {
 public:
  virtual ~Source() = default;
  virtual Sample TakeSample(int64_t at) = 0;
  virtual Machine TakeMachine() = 0;
};

// The busy share of all processors between two readings.
struct CpuMeter {
  std::optional<sysstat::CPUTimes> prev;
  // A failed reading forgets the previous one; the first answers none.
  std::optional<double> next(const std::optional<sysstat::CPUTimes>& reading);
};

// A tree's processor share between two samples.
struct ProcMeter {
  int cpus = 1;
  std::optional<std::map<int, std::chrono::nanoseconds>> prev;
  int64_t at = 0;
  std::string roots;
  // Times by process id at `t` (Unix ms) for the ids measured: none for the
  // first call, another id list, no times or no time passed.
  std::optional<double> next(int64_t t,
                             const std::optional<std::map<int, std::chrono::nanoseconds>>& times,
                             const std::vector<int>& ids);
};

struct SystemOptions {
  // The tree roots of qvRss, qvProcs and qvCpu.
  std::function<std::vector<int>()> Roots;
  // The share's own processes (descended) and singles (not descended).
  std::function<std::pair<std::vector<int>, std::vector<int>>()> Self;
  // A new walk per sample (tests hand in their own).
  std::function<std::unique_ptr<sysstat::CPUWalk>()> NewWalk;
};

class System : public Source {
 public:
  explicit System(SystemOptions o);
  Sample TakeSample(int64_t at) override;
  Machine TakeMachine() override;

 private:
  SystemOptions o_;
  // The walks' /proc files, kept from one sample to the next.
  std::shared_ptr<sysstat::ProcFiles> files_ = std::make_shared<sysstat::ProcFiles>();
  int cpus_;
  CpuMeter cpu_;
  ProcMeter tree_, self_;
  std::optional<sysstat::Memory> mem_;
};

}  // namespace qv::metrics
