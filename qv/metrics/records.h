// The metrics buffer's records: one sample, the machine, the snapshot that
// /api/metrics answers, and the summary the heartbeat carries.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/metrics.h"

namespace qv::metrics {

// One reading and the machine's facts, declared with the desktop's reader
// (base/wire/metrics.h): the figures as measured.
using Sample = base::wire::MetricsSampleOf<base::wire::MetricsShare>;
using Machine = base::wire::MetricsMachineOf<base::wire::MetricsShare>;

struct Snapshot {
  int v = 1;  // the answer's form
  int64_t seq = 0;
  int64_t at = 0;
  int64_t every = 0;   // ms
  int64_t window = 0;  // ms
  Machine machine;
  std::vector<Sample> samples;  // oldest first
};

// The heartbeat's summary of a recent span (base/wire/metrics.h).
using Summary = base::wire::MetricsSummaryOf<base::wire::MetricsShare>;

nlohmann::ordered_json toJSON(const Sample& s);
nlohmann::ordered_json toJSON(const Machine& m);
nlohmann::ordered_json toJSON(const Snapshot& s);
nlohmann::ordered_json toJSON(const Summary& s);

// A share rounded to one decimal: floor(10x + 0.5) / 10.
double round1(double x);

// The summary of the snapshot's samples taken at or after `since` (Unix ms);
// none when there is none.
std::optional<Summary> summarize(int64_t since, const Snapshot& snapshot);

}  // namespace qv::metrics
