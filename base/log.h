// A process-wide logger: records with a level, a target and a message go to
// one file destination, one whole line each under the logger's lock. Nothing
// is written until a destination is installed; records below the level are
// dropped before they are formatted.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace base::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Opens `path` for appending (created when missing) as the only destination,
// records up to `max` written. False when the file cannot be opened; the
// logger then stays off.
bool install_file(const std::string& path, Level max);
// Drops the destination (tests).
void uninstall();

bool enabled(Level level);

// One line: "HH:MM:SS [LEVEL] message" with the time of day in UTC.
std::string format_line(int64_t unix_ms, Level level, std::string_view message);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error))
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug))
    write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base::log
