#include <charconv>
#include <cstdlib>
#include <string>

#include "qv/sysstat/sysstat.h"

namespace qv::sysstat {

std::optional<Memory> parseMeminfo(std::string_view text) {
  std::optional<uint64_t> total, available, free, buffers, cached, swapTotal, swapFree;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    size_t b = rest.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    rest.remove_prefix(b);
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc()) continue;
    // Figures are in kB (KiB) unless the line has no unit.
    if (std::string_view(p, rest.data() + rest.size()).find("kB") != std::string_view::npos)
      v *= 1024;
    if (key == "MemTotal") total = v;
    if (key == "MemAvailable") available = v;
    if (key == "MemFree") free = v;
    if (key == "Buffers") buffers = v;
    if (key == "Cached") cached = v;
    if (key == "SwapTotal") swapTotal = v;
    if (key == "SwapFree") swapFree = v;
  }
  if (!total || *total == 0) return std::nullopt;
  Memory m;
  m.Total = *total;
  // Kernels before 3.14 have no MemAvailable: free, buffers and page cache.
  m.Available =
      available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  m.SwapTotal = swapTotal.value_or(0);
  uint64_t sf = swapFree.value_or(m.SwapTotal);
  m.SwapUsed = sf > m.SwapTotal ? 0 : m.SwapTotal - sf;
  return m;
}

std::optional<Memory> ReadMemory(ProcFiles* files) {
  auto text = ReadThrough(files, "/proc/meminfo");
  if (!text) return std::nullopt;
  return parseMeminfo(*text);
}

std::optional<double> parseLoad1(std::string_view text) {
  std::string first(text.substr(0, text.find(' ')));
  if (first.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(first.c_str(), &end);
  if (end != first.c_str() + first.size() || v < 0) return std::nullopt;
  return v;
}

std::optional<double> ReadLoad1(ProcFiles* files) {
  auto text = ReadThrough(files, "/proc/loadavg", true);
  if (!text) return std::nullopt;
  return parseLoad1(*text);
}

}  // namespace qv::sysstat
