// The desktop core's log records: a level, a target ("qv_core::local") and
// a text, handed to one sink that the program sets at start (its log file);
// until then they go to standard error. Safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace desktop::core {

enum class LogLevel { Info, Warn, Error };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;

void log(LogLevel level, std::string_view target, std::string_view text);
// Replaces the sink; an empty one restores standard error.
void set_log_sink(LogSink sink);

}  // namespace desktop::core
