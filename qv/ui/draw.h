// Drawing helpers shared by the frame and the views: cell widths, cells fitted
// to a width, column widths, gauges, sparklines and short texts of sizes and
// times. Every text from outside reaches the terminal through `fit` (or
// `clean`), which runs it through the one sanitiser of control sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/ui/records.h"

namespace qv::ui {

// Escape sequences of our palette.
std::string fg(int colour);  // ESC "[38;5;N m"; empty for 0
inline constexpr const char* kReset = "\x1b[0m";
inline constexpr const char* kBold = "\x1b[1m";
inline constexpr const char* kCursorRow = "\x1b[38;5;16;48;5;51m";
inline constexpr const char* kTrailTop = "\x1b[38;5;16;48;5;214m";
inline constexpr const char* kTrailOther = "\x1b[38;5;16;48;5;33m";

// Outside text with escape sequences dropped and controls blanked.
std::string clean(std::string_view s);

// Cells a character takes: 0, 1 or 2.
int runeCells(char32_t r);
// Cells a text takes, escape sequences left in (each ESC counts one).
int textCells(std::string_view s);
// Cells a text takes once its escape sequences are removed.
int visibleCells(std::string_view s);

// A text exactly n cells wide: cut with "…" when too long, padded with blanks.
std::string fit(std::string_view s, int n);

// Column widths for a table that has `room` cells for its columns and the
// single blanks between them.
std::vector<int> widths(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows, int room);

// A coloured gauge of n cells.
std::string bar(int n, double percent);
// A gauge without colour (the usage view's GAUGE cell).
std::string gaugeText(int n, double percent);
// A sparkline of the last n values; max <= 0 scales between the values.
std::string spark(const std::vector<double>& values, int n, double max);
// A short size: 12K, 3M, 1.5G, 2.0T.
std::string gib(int64_t bytes);
// Lines cut into pieces no wider than the width.
std::vector<std::string> wrapCells(const std::vector<std::string>& lines, int width);

// The name of a limit window: "5 hours", "weekly", "7 days", "2h".
std::string limitName(const UsageWindow& w);
// The time to a reset: "in 3h05m", "Mon 14:05", "now" once passed, empty for none.
std::string resets(int64_t atMs, int64_t nowMs);
int64_t nowMs();

// used * 100 / total, 0 when the total is 0 or less.
double pct(double used, double total);

// "%d"-style helpers kept here so that views read plainly.
std::string plural(int64_t n, std::string_view word);

}  // namespace qv::ui
