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
constexpr auto metrics_sample_fields() {
  using base::records::defaulted;
  using base::records::optional_defaulted;
  return std::tuple{defaulted("at", &R::at),
                    optional_defaulted("cpu", &R::cpu),
                    optional_defaulted("load1", &R::load1),
                    optional_defaulted("memUsed", &R::memUsed),
                    optional_defaulted("swapUsed", &R::swapUsed),
                    optional_defaulted("qvRss", &R::qvRss),
                    optional_defaulted("qvProcs", &R::qvProcs),
                    optional_defaulted("qvCpu", &R::qvCpu)};
}

// The rest: the sample's own swap total (left out when absent) and the
// share's own tree.
template <class R>
constexpr auto metrics_sample_more_fields() {
  using base::records::optional_defaulted;
  return std::tuple{omit_when_empty(optional_defaulted("swapTotal", &R::swapTotal)),
                    optional_defaulted("qvSelfRss", &R::qvSelfRss),
                    optional_defaulted("qvSelfProcs", &R::qvSelfProcs),
                    optional_defaulted("qvSelfCpu", &R::qvSelfCpu)};
}

// The machine's facts over any record that holds them.
template <class R>
constexpr auto metrics_machine_fields() {
  using base::records::defaulted;
  using base::records::optional_defaulted;
  return std::tuple{defaulted("os", &R::os), optional_defaulted("cpus", &R::cpus),
                    optional_defaulted("memTotal", &R::memTotal),
                    optional_defaulted("swapTotal", &R::swapTotal)};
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
  using base::records::optional_defaulted;
  const auto s = metrics_sample_fields<R>();
  const auto own = metrics_sample_more_fields<R>();
  return std::tuple{std::get<0>(s),
                    std::get<1>(s),
                    std::get<2>(s),
                    std::get<3>(s),
                    optional_defaulted("memTotal", &R::memTotal),
                    std::get<4>(s),
                    optional_defaulted("swapTotal", &R::swapTotal),
                    std::get<5>(s),
                    std::get<6>(s),
                    std::get<7>(s),
                    std::get<1>(own),
                    std::get<2>(own),
                    std::get<3>(own)};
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
  static constexpr auto a = base::wire::metrics_sample_fields<R>();
  static constexpr auto b = base::wire::metrics_sample_more_fields<R>();
  static constexpr auto fields = std::tuple{base::wire::required_field(std::get<0>(a)),
                                            std::get<1>(a),
                                            std::get<2>(a),
                                            std::get<3>(a),
                                            std::get<4>(a),
                                            std::get<0>(b),
                                            std::get<5>(a),
                                            std::get<6>(a),
                                            std::get<7>(a),
                                            std::get<1>(b),
                                            std::get<2>(b),
                                            std::get<3>(b)};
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
