/*
 * Passes each record to the one sink under a mutex, or writes it to standard error while the sink
 * is empty.
 */
#include "desktop/core/net/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace desktop::core {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mu;
  return mu;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

void log(LogLevel level, std::string_view target, std::string_view text) {
  // The lock is held through the sink's call: calls never overlap, and a sink must not itself call
  // log or set_log_sink.
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(level, target, text);
    return;
  }
  std::string line = std::string(level == LogLevel::Error  ? "ERROR "
                                 : level == LogLevel::Warn ? "WARN "
                                                           : "INFO ") +
                     std::string(target) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace desktop::core
