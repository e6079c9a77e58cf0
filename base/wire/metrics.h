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
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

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

// A sample's figures that every reader draws, over any record that holds
// them: its time, the machine's load and memory, the share's process tree.
template <class R>
struct MetricsSampleField {
  static constexpr auto at() { return base::records::defaulted("at", &R::at); }
  static constexpr auto cpu() { return base::records::optional_defaulted("cpu", &R::cpu); }
  static constexpr auto load1() { return base::records::optional_defaulted("load1", &R::load1); }
  static constexpr auto memUsed() {
    return base::records::optional_defaulted("memUsed", &R::memUsed);
  }
  static constexpr auto swapUsed() {
    return base::records::optional_defaulted("swapUsed", &R::swapUsed);
  }
  static constexpr auto qvRss() { return base::records::optional_defaulted("qvRss", &R::qvRss); }
  static constexpr auto qvProcs() {
    return base::records::optional_defaulted("qvProcs", &R::qvProcs);
  }
  static constexpr auto qvCpu() { return base::records::optional_defaulted("qvCpu", &R::qvCpu); }
  // The sample's own swap total, left out when absent.
  static constexpr auto swapTotal() {
    return omit_when_empty(base::records::optional_defaulted("swapTotal", &R::swapTotal));
  }
  static constexpr auto qvSelfRss() {
    return base::records::optional_defaulted("qvSelfRss", &R::qvSelfRss);
  }
  static constexpr auto qvSelfProcs() {
    return base::records::optional_defaulted("qvSelfProcs", &R::qvSelfProcs);
  }
  static constexpr auto qvSelfCpu() {
    return base::records::optional_defaulted("qvSelfCpu", &R::qvSelfCpu);
  }
};
template <class R>
constexpr auto metrics_sample_fields() {
  using F = MetricsSampleField<R>;
  return std::tuple{F::at(),       F::cpu(),   F::load1(),   F::memUsed(),
                    F::swapUsed(), F::qvRss(), F::qvProcs(), F::qvCpu()};
}

// The rest: the sample's own swap total and the share's own tree.
template <class R>
constexpr auto metrics_sample_more_fields() {
  using F = MetricsSampleField<R>;
  return std::tuple{F::swapTotal(), F::qvSelfRss(), F::qvSelfProcs(), F::qvSelfCpu()};
}

// The machine's facts over any record that holds them.
template <class R>
struct MetricsMachineField {
  static constexpr auto os() { return base::records::defaulted("os", &R::os); }
  static constexpr auto cpus() { return base::records::optional_defaulted("cpus", &R::cpus); }
  static constexpr auto memTotal() {
    return base::records::optional_defaulted("memTotal", &R::memTotal);
  }
  static constexpr auto swapTotal() {
    return base::records::optional_defaulted("swapTotal", &R::swapTotal);
  }
};
template <class R>
constexpr auto metrics_machine_fields() {
  using F = MetricsMachineField<R>;
  return std::tuple{F::os(), F::cpus(), F::memTotal(), F::swapTotal()};
}

// A recent span in brief, which the heartbeat carries (qv/metrics
// summarize): the newest sample's time, load and process counts, the span's
// mean processor use, its largest memory and its fullest swap, and the
// machine's memory. Every figure is written, null when none.
template <class N>
struct MetricsSummaryOf {
  int64_t at = 0;  // Unix ms
  std::optional<double> cpu;
  std::optional<double> load1;
  std::optional<typename N::Bytes> memUsed;
  std::optional<typename N::Bytes> memTotal;
  std::optional<typename N::Bytes> swapUsed;
  std::optional<typename N::Bytes> swapTotal;
  std::optional<typename N::Bytes> qvRss;
  std::optional<typename N::Count> qvProcs;
  std::optional<double> qvCpu;
  std::optional<typename N::Bytes> qvSelfRss;
  std::optional<typename N::Count> qvSelfProcs;
  std::optional<double> qvSelfCpu;
};

// The summary's fields over any record that holds them: the sample's, with
// the machine's memory after its use and its swap total always written.
template <class R>
constexpr auto metrics_summary_fields() {
  using S = MetricsSampleField<R>;
  using M = MetricsMachineField<R>;
  return std::tuple{S::at(),        S::cpu(),         S::load1(),    S::memUsed(), M::memTotal(),
                    S::swapUsed(),  M::swapTotal(),   S::qvRss(),    S::qvProcs(), S::qvCpu(),
                    S::qvSelfRss(), S::qvSelfProcs(), S::qvSelfCpu()};
}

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
  // The share's written order: the swap total after the machine's swap;
  // both programs require the time.
  using F = base::wire::MetricsSampleField<R>;
  static constexpr auto fields = std::tuple{base::wire::required_field(F::at()),
                                            F::cpu(),
                                            F::load1(),
                                            F::memUsed(),
                                            F::swapUsed(),
                                            F::swapTotal(),
                                            F::qvRss(),
                                            F::qvProcs(),
                                            F::qvCpu(),
                                            F::qvSelfRss(),
                                            F::qvSelfProcs(),
                                            F::qvSelfCpu()};
};

template <class N>
struct base::records::Decl<base::wire::MetricsMachineOf<N>> {
  using R = base::wire::MetricsMachineOf<N>;
  static constexpr std::string_view name = "MetricsMachine";
  static constexpr auto fields = base::wire::metrics_machine_fields<R>();
};

template <class N>
struct base::records::Decl<base::wire::MetricsOf<N>> {
  using R = base::wire::MetricsOf<N>;
  static constexpr std::string_view name = "Metrics";
  static constexpr auto fields = base::wire::metrics_window_fields<R>();
};

template <class N>
struct base::records::Decl<base::wire::MetricsSummaryOf<N>> {
  using R = base::wire::MetricsSummaryOf<N>;
  static constexpr std::string_view name = "MetricsSummary";
  static constexpr auto fields = base::wire::metrics_summary_fields<R>();
};

// The routes: the machine's facts and samples, and their stream (a
// websocket).
namespace base::wire::routes {
inline constexpr Route<NoAsk, MetricsOf<MetricsShare>> metrics{"GET", "/api/metrics", "metrics"};
inline constexpr Route<NoAsk, NoAnswer> metrics_stream{"GET", "/api/metrics/stream", "metrics"};
}  // namespace base::wire::routes
