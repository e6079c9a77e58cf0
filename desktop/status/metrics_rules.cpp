/*
 * Turns a metrics record into the labels, captions and percentages of the memory, swap and CPU
 * charts. chart_axis picks the samples to draw, and series_values walks those same indexes, so its
 * output lines up with the labels one to one; the axis must come from the samples of the same
 * record. The captions read just the last sample and the machine's fixed figures, and a missing
 * figure becomes a placeholder or is left out. Swap caption and swap series share one total
 * through swap_total, so they can't disagree.
 */
#include "desktop/status/metrics_rules.h"

#include <fmt/format.h>

#include "desktop/status/usage_rules.h"

namespace desktop::status {

// Expects the oldest sample first, with `at` in milliseconds; ages count back from the last one.
// 75400 ms before it gives 75 s and "-1:15".
ChartAxis chart_axis(const std::vector<records::Sample>& samples) {
  ChartAxis axis;
  if (samples.empty()) return axis;
  int64_t newest = samples.back().at;
  for (size_t i = 0; i < samples.size(); ++i) {
    int64_t s = (newest - samples[i].at) / 1000;
    // A sample stamped later than the last one would get a negative age; it counts as "-0:00".
    if (s < 0) s = 0;
    std::string label = fmt::format("-{}:{:02}", s / 60, s % 60);
    // The earlier of two equal labels wins, so the newest sample itself can drop out: ages of
    // 10000, 400 and 0 ms keep the first two.
    if (!axis.labels.empty() && axis.labels.back() == label) continue;
    axis.kept.push_back(i);
    axis.labels.push_back(std::move(label));
  }
  return axis;
}

// The unit is chosen before rounding, so one byte under 2^30 reads "1024 MB".
std::string size_text(double bytes) {
  if (bytes < 1073741824.0) return fmt::format("{:.0f} MB", bytes / 1048576.0);
  return fmt::format("{:.1f} GB", bytes / 1073741824.0);
}

// A total of 0 in the sample counts as known and wins over the machine's figure.
std::optional<double> swap_total(const records::Metrics& m) {
  if (!m.samples.empty() && m.samples.back().swapTotal) return m.samples.back().swapTotal;
  return m.machine.swapTotal;
}

namespace {

// The pointer goes into `m` and is good while its samples stay unchanged; null means there are
// none.
const records::Sample* newest(const records::Metrics& m) {
  return m.samples.empty() ? nullptr : &m.samples.back();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " · " : "") + parts[i];
  return out;
}

}  // namespace

std::string memory_caption(const records::Metrics& m) {
  const records::Sample* s = newest(m);
  std::vector<std::string> parts;
  if (s && s->memUsed && m.machine.memTotal)
    parts.push_back(
        fmt::format("{} of {}", size_text(*s->memUsed), size_text(*m.machine.memTotal)));
  else
    parts.push_back("not readable here");
  // The process count may be missing while the size is known; then the size stands alone.
  if (s && s->qvRss) {
    std::string size = size_text(*s->qvRss);
    if (!s->qvProcs)
      parts.push_back(fmt::format("qv and its terminals {}", size));
    else if (*s->qvProcs == 1)
      parts.push_back(fmt::format("qv and its terminals {} in 1 process", size));
    else
      parts.push_back(fmt::format("qv and its terminals {} in {} processes", size, *s->qvProcs));
  }
  if (s && s->qvSelfRss) {
    std::string size = size_text(*s->qvSelfRss);
    parts.push_back(s->qvSelfProcs ? fmt::format("qv itself {} in {}", size, *s->qvSelfProcs)
                                   : fmt::format("qv itself {}", size));
  }
  return join(parts);
}

std::string swap_caption(const records::Metrics& m) {
  const records::Sample* s = newest(m);
  auto total = swap_total(m);
  if (s && s->swapUsed && total && *total > 0)
    return fmt::format("{} of {} · the line is 80%", size_text(*s->swapUsed), size_text(*total));
  // A known total of zero means no swap; an unknown total, or a positive one without a used
  // figure, falls through to "not readable here".
  if (total && *total <= 0) return "no swap";
  return "not readable here";
}

std::string cpu_caption(const records::Metrics& m) {
  const records::Sample* s = newest(m);
  // The machine's missing figures show as a dash, as in "— · load — on 8 cores", while qv's own
  // parts are left out.
  std::string cpu = s && s->cpu ? fmt::format("{:.0f}%", *s->cpu) : "\u2014";
  std::string load = s && s->load1 ? fmt::format("{:.2f}", *s->load1) : "\u2014";
  std::string cores = !m.machine.cpus        ? ""
                      : *m.machine.cpus == 1 ? " on 1 core"
                                             : fmt::format(" on {} cores", *m.machine.cpus);
  std::vector<std::string> parts{fmt::format("{} · load {}{}", cpu, load, cores)};
  if (s && s->qvCpu) parts.push_back(fmt::format("qv and its terminals {:.1f}%", *s->qvCpu));
  if (s && s->qvSelfCpu) parts.push_back(fmt::format("qv itself {:.1f}%", *s->qvSelfCpu));
  return join(parts);
}

std::vector<std::optional<float>> series_values(const records::Metrics& m, const ChartAxis& axis,
                                                MetricsChart chart, SeriesKind kind) {
  // A missing figure stays in the list as an empty value, so later points keep their place under
  // their labels.
  std::vector<std::optional<float>> out;
  out.reserve(axis.kept.size());
  const auto& mem_total = m.machine.memTotal;
  auto swap = swap_total(m);
  for (size_t i : axis.kept) {
    const records::Sample& s = m.samples[i];
    std::optional<double> v;
    switch (chart) {
      case MetricsChart::Memory: {
        std::optional<double> figure = kind == SeriesKind::Machine  ? s.memUsed
                                       : kind == SeriesKind::QvTree ? s.qvRss
                                                                    : s.qvSelfRss;
        if (mem_total && *mem_total > 0 && figure) v = *figure / *mem_total * 100;
        break;
      }
      case MetricsChart::Swap:
        // The 80% line needs the same figures as the usage, so it breaks off wherever the usage
        // does.
        if (s.swapUsed && swap && *swap > 0)
          v = kind == SeriesKind::SwapLine ? 80.0 : *s.swapUsed / *swap * 100;
        break;
      case MetricsChart::Cpu:
        // These figures are already percentages and are passed on unscaled.
        v = kind == SeriesKind::Machine  ? s.cpu
            : kind == SeriesKind::QvTree ? s.qvCpu
                                         : s.qvSelfCpu;
        break;
    }
    out.push_back(v ? std::optional<float>(static_cast<float>(*v)) : std::nullopt);
  }
  return out;
}

std::optional<std::string> level_word(const records::Metrics& m) {
  switch (summarize_metrics(m).level) {
    case 0:
      return "ok";
    case 1:
      return "low on memory";
    case 2:
      return "critical";
  }
  return std::nullopt;
}

}  // namespace desktop::status
