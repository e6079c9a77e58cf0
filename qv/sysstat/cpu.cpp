#include <unistd.h>

#include <charconv>

#include "qv/sysstat/sysstat.h"

namespace qv::sysstat {

namespace {

// The next space-separated word of `s`, consumed.
std::string_view word(std::string_view& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(b);
  size_t e = s.find(' ');
  std::string_view w = s.substr(0, e);
  s.remove_prefix(e == std::string_view::npos ? s.size() : e);
  return w;
}

std::optional<uint64_t> number(std::string_view w) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || p != w.data() + w.size() || w.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<CPUTimes> parseCPU(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (word(line) != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest and guest_nice are
  // counted in user and nice already)
  uint64_t f[8] = {};
  int n = 0;
  for (; n < 8; ++n) {
    std::string_view w = word(line);
    if (w.empty()) break;
    auto v = number(w);
    if (!v) return std::nullopt;
    f[n] = *v;
  }
  if (n < 4) return std::nullopt;
  CPUTimes t;
  t.Busy = {f[0], f[1], f[2], f[5], f[6], f[7]};
  t.Idle = {f[3], f[4]};
  return t;
}

std::optional<CPUTimes> ReadCPU(ProcFiles* files) {
  // Its first line is all that is asked: one read of the start.
  auto text = ReadThrough(files, "/proc/stat", true);
  if (!text) return std::nullopt;
  return parseCPU(*text);
}

std::optional<double> Percent(const CPUTimes& previous, const CPUTimes& current) {
  if (previous.Busy.size() != current.Busy.size() || current.Busy.empty() ||
      previous.Idle.size() != current.Idle.size())
    return std::nullopt;
  auto sum = [&](const std::vector<uint64_t>& was,
                 const std::vector<uint64_t>& now) -> std::optional<uint64_t> {
    uint64_t total = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      if (current.Wrap32) {
        total += (now[i] - was[i]) & 0xffffffffu;
      } else {
        if (now[i] < was[i]) return std::nullopt;
        total += now[i] - was[i];
      }
    }
    return total;
  };
  auto busy = sum(previous.Busy, current.Busy);
  auto idle = sum(previous.Idle, current.Idle);
  if (!busy || !idle || *busy + *idle == 0) return std::nullopt;
  return static_cast<double>(*busy) / static_cast<double>(*busy + *idle) * 100.0;
}

int CPUs() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace qv::sysstat
