#include "qv/metrics/records.h"

#include <cmath>
#include <tuple>

#include "base/record.h"

// The snapshot: its form, sequence and time, then the window's fields as
// the desktop reads them.
template <>
struct base::records::Decl<qv::metrics::Snapshot> {
  using R = qv::metrics::Snapshot;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{defaulted("v", &R::v), defaulted("seq", &R::seq), defaulted("at", &R::at)},
      base::wire::metrics_window_fields<R>());
};

namespace qv::metrics {

namespace {

using ojson = nlohmann::ordered_json;

template <class T, class F>
std::optional<double> mean(const std::vector<const Sample*>& kept, F field) {
  double sum = 0;
  int n = 0;
  for (auto* s : kept)
    if (auto v = field(*s)) {
      sum += *v;
      ++n;
    }
  if (n == 0) return std::nullopt;
  return round1(sum / n);
}

template <class F>
std::optional<int64_t> largest(const std::vector<const Sample*>& kept, F field) {
  std::optional<int64_t> out;
  for (auto* s : kept)
    if (auto v = field(*s); v && (!out || *v > *out)) out = v;
  return out;
}

}  // namespace

double round1(double x) {
  return std::floor(10 * x + 0.5) / 10;
}

ojson toJSON(const Sample& s) {
  return base::records::write(s);
}

ojson toJSON(const Machine& m) {
  return base::records::write(m);
}

ojson toJSON(const Snapshot& s) {
  return base::records::write(s);
}

ojson toJSON(const Summary& s) {
  return base::records::write(s);
}

std::optional<Summary> summarize(int64_t since, const Snapshot& snapshot) {
  std::vector<const Sample*> kept;
  for (const auto& s : snapshot.samples)
    if (s.at >= since) kept.push_back(&s);
  if (kept.empty()) return std::nullopt;
  const Sample& newest = *kept.back();
  const Machine& m = snapshot.machine;
  Summary out;
  out.at = newest.at;
  out.load1 = newest.load1;
  out.qvProcs = newest.qvProcs;
  out.qvSelfProcs = newest.qvSelfProcs;
  out.memTotal = m.memTotal;
  out.cpu = mean<double>(kept, [](const Sample& s) { return s.cpu; });
  out.qvCpu = mean<double>(kept, [](const Sample& s) { return s.qvCpu; });
  out.qvSelfCpu = mean<double>(kept, [](const Sample& s) { return s.qvSelfCpu; });
  out.memUsed = largest(kept, [](const Sample& s) { return s.memUsed; });
  out.qvRss = largest(kept, [](const Sample& s) { return s.qvRss; });
  out.qvSelfRss = largest(kept, [](const Sample& s) { return s.qvSelfRss; });
  // The fullest swap, each sample rated against its own total (else the
  // machine's); the later sample wins a tie.
  const Sample* worst = nullptr;
  double worstRatio = 0;
  std::optional<int64_t> worstTotal;
  for (auto* s : kept) {
    if (!s->swapUsed) continue;
    std::optional<int64_t> total = s->swapTotal ? s->swapTotal : m.swapTotal;
    double ratio = total && *total > 0 ? double(*s->swapUsed) / double(*total) : 0;
    if (!worst || ratio >= worstRatio) {
      worst = s;
      worstRatio = ratio;
      worstTotal = total;
    }
  }
  if (worst) {
    out.swapUsed = worst->swapUsed;
    out.swapTotal = worstTotal;
  }
  if (!out.swapTotal) out.swapTotal = m.swapTotal;
  return out;
}

}  // namespace qv::metrics
