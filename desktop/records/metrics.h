// The machine's metrics (GET /api/metrics): its facts and the samples of the
// recent window, oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct MetricsMachine {
  std::string os;
  std::optional<uint32_t> cpus;
  std::optional<double> memTotal;  // bytes
  std::optional<double> swapTotal;
};

template <>
struct Decl<MetricsMachine> {
  static constexpr std::string_view name = "MetricsMachine";
  static constexpr auto fields = record_fields(
      defaulted("os", &MetricsMachine::os), optional_defaulted("cpus", &MetricsMachine::cpus),
      optional_defaulted("memTotal", &MetricsMachine::memTotal),
      optional_defaulted("swapTotal", &MetricsMachine::swapTotal));
};

// One measurement; byte counts as floats, processor use in percent. The qv*
// figures are of the share's process tree (with the multiplexer's) and of
// its own tree.
struct Sample {
  int64_t at = 0;  // Unix ms
  std::optional<double> cpu;
  std::optional<double> load1;
  std::optional<double> memUsed;
  std::optional<double> swapUsed;
  std::optional<double> swapTotal;
  std::optional<double> qvRss;
  std::optional<uint32_t> qvProcs;
  std::optional<double> qvCpu;
  std::optional<double> qvSelfRss;
  std::optional<uint32_t> qvSelfProcs;
  std::optional<double> qvSelfCpu;
};

template <>
struct Decl<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = record_fields(
      required("at", &Sample::at), optional_defaulted("cpu", &Sample::cpu),
      optional_defaulted("load1", &Sample::load1), optional_defaulted("memUsed", &Sample::memUsed),
      optional_defaulted("swapUsed", &Sample::swapUsed),
      optional_defaulted("swapTotal", &Sample::swapTotal),
      optional_defaulted("qvRss", &Sample::qvRss), optional_defaulted("qvProcs", &Sample::qvProcs),
      optional_defaulted("qvCpu", &Sample::qvCpu),
      optional_defaulted("qvSelfRss", &Sample::qvSelfRss),
      optional_defaulted("qvSelfProcs", &Sample::qvSelfProcs),
      optional_defaulted("qvSelfCpu", &Sample::qvSelfCpu));
};

struct Metrics {
  uint64_t every = 0;   // sampling period, ms
  uint64_t window = 0;  // how far back the samples reach, ms
  MetricsMachine machine;
  std::vector<Sample> samples;
};

template <>
struct Decl<Metrics> {
  static constexpr std::string_view name = "Metrics";
  static constexpr auto fields = record_fields(
      defaulted("every", &Metrics::every), defaulted("window", &Metrics::window),
      defaulted("machine", &Metrics::machine), defaulted("samples", &Metrics::samples));
};

inline size_t match_sample_key(std::string_view key) {
  return match_key<Sample>(key);
}

}  // namespace desktop::records
