/*
 * Measures and cuts text by terminal cells instead of bytes, and builds the gauges, sparklines and
 * short sizes and times that go into them. Character widths flow from runeCells through textCells
 * into fit, widths and wrapCells, so a change in runeCells moves every column laid out with them.
 * fit removes control sequences before it measures, while textCells, widths and wrapCells take the
 * text as it comes. Nothing here keeps state between calls; nowMs reads the clock and resets uses
 * the local time zone.
 */
#include "qv/ui/draw.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>

#include "base/runes.h"

namespace qv::ui {

namespace {

struct Range {
  char32_t lo, hi;
};

// Searched by runeCells for characters from 0x2300 to 0x2BFF alone; a range outside that block has
// no effect unless the check there is widened too.
constexpr std::array<Range, 34> kWideRanges = {{
    {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3},
    {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693},
    {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE},
    {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA},
    {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
    {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0},
    {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
}};

constexpr std::array<Range, 9> kWide = {{
    {0x1100, 0x115F},
    {0x2E80, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F000, 0x1FAFF},
    {0x20000, 0x3FFFD},
}};

bool isControl(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r < 0xA0);
}

// Whether a text may carry something the sanitiser changes: C0, DEL, or the
// lead byte of a C1 character.
bool needsCleaning(std::string_view s) {
  // 0xC2 also leads U+00A0 to U+00BF, so a text with "°" is cleaned as well; such a false alarm
  // costs only time.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || c == 0xC2) return true;
  return false;
}

// Hands f each character with the bytes it came from. The loop moves on by the decoded length, so
// decode must report at least 1 for broken input too.
template <class F>
void eachRune(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    auto r = base::runes::decode(s.substr(i));
    f(r.cp, s.substr(i, r.len));
    i += r.len;
  }
}

}  // namespace

std::string fg(int colour) {
  return colour > 0 ? fmt::format("\x1b[38;5;{}m", colour) : std::string();
}

std::string clean(std::string_view s) {
  if (!needsCleaning(s)) return base::runes::sanitize(s);
  return base::runes::terminal_text(s);
}

int runeCells(char32_t r) {
  // Hangul vowels and final consonants join the leading consonant before them, which already took
  // two cells.
  if (r >= 0x1160 && r <= 0x11FF) return 0;
  if (isControl(r)) return 1;
  for (const auto& w : kWide)
    if (r >= w.lo && r <= w.hi) return 2;
  if (r >= 0x300 && base::runes::width(r) == 0) return 0;  // non-spacing marks
  // No range in kWideRanges lies outside this block, so other characters skip the search.
  if (r < 0x2300 || r > 0x2BFF) return 1;
  for (const auto& w : kWideRanges)
    if (r >= w.lo && r <= w.hi) return 2;
  return 1;
}

int textCells(std::string_view s) {
  int n = 0;
  eachRune(s, [&](char32_t r, std::string_view) { n += runeCells(r); });
  return n;
}

int visibleCells(std::string_view s) {
  return textCells(base::runes::terminal_text(s));
}

std::string fit(std::string_view in, int n) {
  if (n <= 0) return {};
  std::string cleaned;
  std::string_view s = in;
  if (needsCleaning(in)) {
    cleaned = base::runes::terminal_text(in);
    s = cleaned;
  }
  const int total = textCells(s);
  // A text that is too long gives up one cell for the "…": "abcdef" in 4 cells keeps 3 characters.
  // Two wide characters in 2 cells leave a limit of 1, so neither fits and the "…" is followed by
  // a blank.
  const int limit = total > n ? n - 1 : n;
  std::string out;
  out.reserve(s.size() + 8);
  int w = 0;
  bool stop = false;
  eachRune(s, [&](char32_t r, std::string_view bytes) {
    // eachRune cannot be left early. Without the flag, a narrow character after a wide one that
    // did not fit would still be added, and the text would have a hole.
    if (stop) return;
    int c = runeCells(r);
    if (w + c > limit) {
      stop = true;
      return;
    }
    // A real U+FFFD is three bytes long; any other length means broken input, whose raw bytes are
    // replaced instead of copied.
    if (r == 0xFFFD && bytes.size() != 3)
      out += "\xef\xbf\xbd";
    else
      out.append(bytes);
    w += c;
  });
  if (total > n) {
    out += "…";
    ++w;
  }
  if (w < n) out.append(static_cast<size_t>(n - w), ' ');
  return out;
}

std::vector<int> widths(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows, int room) {
  std::vector<int> w;
  w.reserve(header.size());
  for (const auto& h : header) w.push_back(textCells(h));
  // Cells count up to 60, headers in full; cells beyond the header's columns are ignored.
  for (const auto& r : rows)
    for (size_t i = 0; i < w.size() && i < r.size(); ++i)
      w[i] = std::max(w[i], std::min(60, textCells(r[i])));
  if (w.empty()) return w;
  auto need = [&] {
    int t = static_cast<int>(w.size()) - 1;
    for (int x : w) t += x;
    return t;
  };
  // Takes one cell at a time from the widest column, the leftmost among equals. Widths 6 and 2 in
  // a room of 6 need 9 with the blank and end as 3 and 2. At 3 the narrowing stops, so the result
  // can still be wider than the room.
  while (need() > room) {
    auto widest = std::max_element(w.begin(), w.end());
    if (*widest <= 3) break;
    --*widest;
  }
  int left = room - need();
  if (left > 0) w.back() += left;
  return w;
}

std::string gaugeText(int n, double percent) {
  double p = std::clamp(percent, 0.0, 100.0);
  // Adding 0.5 before the cut rounds to the nearest cell: 2.5% of 20 cells is 0.5 and fills one,
  // 2.4% fills none.
  int f = static_cast<int>(p / 100 * n + 0.5);
  std::string out;
  for (int i = 0; i < f; ++i) out += "█";
  for (int i = f; i < n; ++i) out += "░";
  return out;
}

std::string bar(int n, double percent) {
  double p = std::clamp(percent, 0.0, 100.0);
  int f = static_cast<int>(p / 100 * n + 0.5);
  // The colour follows the percent, not the rounded fill, so 74.9 and 75 differ in both.
  int colour = p >= 90 ? 203 : p >= 75 ? 214 : 48;
  std::string out = fg(colour);
  for (int i = 0; i < f; ++i) out += "█";
  out += fg(245);
  for (int i = f; i < n; ++i) out += "░";
  out += kReset;
  return out;
}

std::string spark(const std::vector<double>& values, int n, double max) {
  static const char* kLevels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  if (n <= 0 || values.empty()) return {};
  size_t from = values.size() > static_cast<size_t>(n) ? values.size() - n : 0;
  double lo = 0, hi = max;
  // Without a maximum the scale spans the shown values alone: of 0, 1, 2, 3 with n = 2, the 2 is
  // lowest and the 3 highest.
  if (max <= 0) {
    lo = *std::min_element(values.begin() + from, values.end());
    hi = *std::max_element(values.begin() + from, values.end());
  }
  std::string out;
  for (size_t i = from; i < values.size(); ++i) {
    // Equal values leave no span to divide by and are drawn at this middle level.
    int level = 4;
    if (hi > lo)
      level =
          std::clamp(static_cast<int>(std::floor((values[i] - lo) / (hi - lo) * 7 + 0.5)), 0, 7);
    out += kLevels[level];
  }
  return out;
}

// Whole K and M drop the remainder, so 1048575 gives "1023K"; G and T round to one decimal, so one
// byte below 1T reads "1024.0G".
std::string gib(int64_t b) {
  if (b > 1099511627775LL) return fmt::format("{:.1f}T", static_cast<double>(b) / (1LL << 40));
  if (b > 1073741823LL) return fmt::format("{:.1f}G", static_cast<double>(b) / (1LL << 30));
  if (b < 1048576) return fmt::format("{}K", b / 1024);
  return fmt::format("{}M", b / 1048576);
}

std::vector<std::string> wrapCells(const std::vector<std::string>& lines, int width) {
  if (width <= 0) return lines;
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // An empty line has no characters to collect and would vanish without this.
    if (line.empty()) {
      out.emplace_back();
      continue;
    }
    std::string piece;
    int w = 0;
    eachRune(line, [&](char32_t r, std::string_view bytes) {
      int c = runeCells(r);
      // An empty piece takes any character, so a wide one at width 1 still gets a line of its own
      // and no empty piece comes before it.
      if (w + c > width && !piece.empty()) {
        out.push_back(std::move(piece));
        // A moved-from string has no specified content, so it is cleared before reuse.
        piece.clear();
        w = 0;
      }
      piece.append(bytes);
      w += c;
    });
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

// The order of the tests decides: 300 minutes must be caught before the general forms, which would
// give "5h". Whole days come before hours, so 10080 gives "7 days", and 90 is cut to "1h".
std::string limitName(const UsageWindow& w) {
  if (w.kind == "weekly" && !w.label.empty()) {
    std::string l = w.label;
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "weekly " + l;
  }
  if (w.kind == "weekly") return "weekly";
  if (w.minutes == 300) return "5 hours";
  if (w.minutes <= 0) return w.id;
  if (w.minutes % 1440 == 0) return fmt::format("{} days", w.minutes / 1440);
  return fmt::format("{}h", w.minutes / 60);
}

std::string resets(int64_t at, int64_t now) {
  if (at <= 0) return {};
  int64_t left = at - now;
  if (left <= 0) return "now";  // a stale report: the moment has passed
  // From a full day on, a countdown gives way to the weekday and local time. Times here are in
  // milliseconds, hence the division for time_t.
  if (left >= 24LL * 3600 * 1000) {
    std::time_t t = static_cast<std::time_t>(at / 1000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%a %H:%M", &tm);
    return buf;
  }
  int64_t minutes = left / 60000;
  return fmt::format("in {}h{:02}m", minutes / 60, minutes % 60);
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double pct(double used, double total) {
  return total <= 0 ? 0 : used * 100 / total;
}

std::string plural(int64_t n, std::string_view word) {
  if (n == 1) return fmt::format("1 {}", word);
  return fmt::format("{} {}s", n, word);
}

}  // namespace qv::ui
