// The metrics route's records (GET /api/metrics): the machine's facts and
// the samples of the recent window, oldest first. The share measures and
// writes them; the desktop reads them. Declared once here, over the number
// types each side keeps: the share its exact figures (`N::Bytes`,
// `N::Count` as 64-bit integers, `N::Cpus` a plain int), the desktop byte
// counts as floats and counts as u32 (`N::Cpus` none when null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

struct MetricsShare {
  using Bytes = int64_t;
  using Count = int64_t;
  using Cpus = int;
  using Period = int64_t;
};
struct MetricsClient {
  using Bytes = double;
  using Count = uint32_t;
  using Cpus = std::optional<uint32_t>;
  using Period = uint64_t;
};

// One reading; every figure but `at` is null when its reading failed. The
// qv* figures are of the share's process tree (with the multiplexer's) and
// of its own tree; processor use in percent.
template <class N>
struct MetricsSampleOf {
  int64_t at = 0;  // Unix ms
  std::optional<double> cpu;
  std::optional<double> load1;
  std::optional<typename N::Bytes> memUsed;
  std::optional<typename N::Bytes> swapUsed;
  std::optional<typename N::Bytes> swapTotal;  // omitted when absent
  std::optional<typename N::Bytes> qvRss;
  std::optional<typename N::Count> qvProcs;
  std::optional<double> qvCpu;
  std::optional<typename N::Bytes> qvSelfRss;
  std::optional<typename N::Count> qvSelfProcs;
  std::optional<double> qvSelfCpu;
};

template <class N>
struct MetricsMachineOf {
  std::string os;
  typename N::Cpus cpus{};
  std::optional<typename N::Bytes> memTotal;   // null while the latest memory reading failed
  std::optional<typename N::Bytes> swapTotal;  // the same
};

// The answer's window of samples; the share's snapshot also carries its
// version, sequence and time before these (qv/metrics).
template <class N>
struct MetricsOf {
  typename N::Period every = 0;   // sampling period, ms
  typename N::Period window = 0;  // how far back the samples reach, ms
  MetricsMachineOf<N> machine;
  std::vector<MetricsSampleOf<N>> samples;
};

// The window's fields over any record that holds them.
template <class R>
constexpr auto metrics_window_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("every", &R::every), defaulted("window", &R::window),
                    defaulted("machine", &R::machine), defaulted("samples", &R::samples)};
}

}  // namespace base::wire

template <class N>
struct base::records::Decl<base::wire::MetricsSampleOf<N>> {
  using R = base::wire::MetricsSampleOf<N>;
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields =
      std::tuple{required("at", &R::at),
                 optional_defaulted("cpu", &R::cpu),
                 optional_defaulted("load1", &R::load1),
                 optional_defaulted("memUsed", &R::memUsed),
                 optional_defaulted("swapUsed", &R::swapUsed),
                 Field<R, std::optional<typename N::Bytes>>{
                     "swapTotal", &R::swapTotal, Kind::OptionalDefaulted, Write::OmitEmpty},
                 optional_defaulted("qvRss", &R::qvRss),
                 optional_defaulted("qvProcs", &R::qvProcs),
                 optional_defaulted("qvCpu", &R::qvCpu),
                 optional_defaulted("qvSelfRss", &R::qvSelfRss),
                 optional_defaulted("qvSelfProcs", &R::qvSelfProcs),
                 optional_defaulted("qvSelfCpu", &R::qvSelfCpu)};
};

template <class N>
struct base::records::Decl<base::wire::MetricsMachineOf<N>> {
  using R = base::wire::MetricsMachineOf<N>;
  static constexpr std::string_view name = "MetricsMachine";
  static constexpr auto fields = std::tuple{
      defaulted("os", &R::os), optional_defaulted("cpus", &R::cpus),
      optional_defaulted("memTotal", &R::memTotal), optional_defaulted("swapTotal", &R::swapTotal)};
};

template <class N>
struct base::records::Decl<base::wire::MetricsOf<N>> {
  using R = base::wire::MetricsOf<N>;
  static constexpr std::string_view name = "Metrics";
  static constexpr auto fields = base::wire::metrics_window_fields<R>();
};
