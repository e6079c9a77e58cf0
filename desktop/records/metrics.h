// The machine's metrics (GET /api/metrics): its facts and the samples of the
// recent window, oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/metrics.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/metrics.h): byte counts as floats,
// counts as u32, the processor count none when null.
using MetricsMachine = base::wire::MetricsMachineOf<base::wire::MetricsClient>;
using Sample = base::wire::MetricsSampleOf<base::wire::MetricsClient>;
using Metrics = base::wire::MetricsOf<base::wire::MetricsClient>;

inline size_t match_sample_key(std::string_view key) {
  return match_key<Sample>(key);
}

}  // namespace desktop::records
