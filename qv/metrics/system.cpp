#include "qv/metrics/system.h"

#include <algorithm>

namespace qv::metrics {

std::optional<double> CpuMeter::next(const std::optional<sysstat::CPUTimes>& reading) {
  if (!reading) {
    prev.reset();
    return std::nullopt;
  }
  auto was = std::exchange(prev, reading);
  if (!was) return std::nullopt;
  auto p = sysstat::Percent(*was, *reading);
  if (!p) return std::nullopt;
  return round1(*p);
}

std::optional<double> ProcMeter::next(
    int64_t t, const std::optional<std::map<int, std::chrono::nanoseconds>>& times,
    const std::vector<int>& ids) {
  std::string key = "[";
  for (size_t i = 0; i < ids.size(); ++i) key += (i ? " " : "") + std::to_string(ids[i]);
  key += "]";
  auto was = std::exchange(prev, times);
  int64_t wasAt = std::exchange(at, t);
  std::string wasKey = std::exchange(roots, key);
  if (!times || times->empty() || !was || wasKey != key || t <= wasAt) return std::nullopt;
  std::chrono::nanoseconds sum{0};
  for (const auto& [pid, now] : *times) {
    auto it = was->find(pid);
    if (it == was->end()) {
      sum += now;  // new since the last sample: all its time is new
    } else if (now >= it->second) {
      sum += now - it->second;
    }
  }
  double seconds = std::chrono::duration<double>(sum).count();
  double elapsed = double(t - wasAt) / 1000.0;
  double pct = seconds / (double(std::max(cpus, 1)) * elapsed) * 100.0;
  return round1(std::clamp(pct, 0.0, 100.0));
}

System::System(SystemOptions o) : o_(std::move(o)), cpus_(sysstat::CPUs()) {
  tree_.cpus = cpus_;
  self_.cpus = cpus_;
  if (!o_.NewWalk) o_.NewWalk = [f = files_] { return std::make_unique<sysstat::ProcWalk>(f); };
}

Sample System::TakeSample(int64_t at) {
  Sample s;
  s.at = at;
  s.cpu = cpu_.next(sysstat::ReadCPU(files_.get()));
  s.load1 = sysstat::ReadLoad1(files_.get());
  mem_ = sysstat::ReadMemory(files_.get());
  if (mem_) {
    s.memUsed = int64_t(mem_->Used());
    s.swapUsed = int64_t(mem_->SwapUsed);
    s.swapTotal = int64_t(mem_->SwapTotal);
  }
  auto walk = o_.NewWalk();
  if (o_.Roots) {
    if (auto roots = o_.Roots(); !roots.empty()) {
      auto m = sysstat::Measure(*walk, roots, {});
      if (m.count > 0) {
        s.qvRss = int64_t(m.bytes);
        s.qvProcs = m.count;
      }
      s.qvCpu = tree_.next(at, m.cpu, roots);
    }
  }
  if (o_.Self) {
    auto [own, singles] = o_.Self();
    auto m = sysstat::Measure(*walk, own, singles);
    if (m.count > 0) {
      s.qvSelfRss = int64_t(m.bytes);
      s.qvSelfProcs = m.count;
    }
    std::vector<int> ids = own;
    ids.insert(ids.end(), singles.begin(), singles.end());
    s.qvSelfCpu = self_.next(at, m.cpu, ids);
  }
  files_->Sweep();
  return s;
}

Machine System::TakeMachine() {
  Machine m;
  m.os = "linux";
  m.cpus = cpus_;
  if (mem_) {
    m.memTotal = int64_t(mem_->Total);
    m.swapTotal = int64_t(mem_->SwapTotal);
  }
  return m;
}

}  // namespace qv::metrics
