// The escape-sequence processor of a session: it hands a program's output to
// the terminal, except inside a synchronized update (DECSET 2026), whose
// bytes wait until the program ends the update, 2 MiB have gathered, or
// the deadline passes, and then reach the terminal at once. It outlives the
// connections of its session.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/terminal/vt/scanner.h"

namespace desktop::terminal {

class Term;

class Processor {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kSyncBufferLimit = 2u << 20;
  static constexpr std::chrono::milliseconds kSyncTimeout{150};

  // Call with the terminal's lock held.
  void advance(Term& term, std::string_view bytes, Clock::time_point now = Clock::now());
  // When the open synchronized update must end; none when there is none.
  std::optional<Clock::time_point> sync_deadline() const;
  // Applies what waited and ends the update (lock held).
  void stop_sync(Term& term);

 private:
  EscScanner scanner_;
  bool syncing_ = false;
  std::string buffer_;
  Clock::time_point deadline_;
};

}  // namespace desktop::terminal
