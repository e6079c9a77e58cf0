// What the desktop program's benchmarks share: the measured times' median
// and 99th percentile as counters, and a main on Qt's offscreen platform
// (unless QT_QPA_PLATFORM names another).
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <vector>

namespace qvbench {

inline void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

inline int run_offscreen(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qvbench
