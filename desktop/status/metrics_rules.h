// The pure rules of the metrics view: the time labels of the samples (a
// sample in the same second as the one kept before it gives no point), the
// sizes, the three captions and the values of each chart's series.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/metrics.h"

namespace desktop::status {

// The kept samples (indexes into `samples`) and their labels "-m:ss".
struct ChartAxis {
  std::vector<size_t> kept;
  std::vector<std::string> labels;
};
ChartAxis chart_axis(const std::vector<records::Sample>& samples);

// "512 MB" below 2^30 bytes, "1.5 GB" from there.
std::string size_text(double bytes);

// The swap total of the newest sample, else the machine's.
std::optional<double> swap_total(const records::Metrics& m);

std::string memory_caption(const records::Metrics& m);
std::string swap_caption(const records::Metrics& m);
std::string cpu_caption(const records::Metrics& m);

// One series' values over the kept samples, in percent.
enum class MetricsChart { Memory, Swap, Cpu };
enum class SeriesKind { Machine, QvTree, QvSelf, SwapLine };
std::vector<std::optional<float>> series_values(const records::Metrics& m, const ChartAxis& axis,
                                                MetricsChart chart, SeriesKind kind);

// "ok", "low on memory", "critical"; none without a level.
std::optional<std::string> level_word(const records::Metrics& m);

}  // namespace desktop::status
