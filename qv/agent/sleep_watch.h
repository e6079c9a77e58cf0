// Noticing that the machine slept: the wall clock runs on through a suspend
// while the steady clock (CLOCK_MONOTONIC here) stands still, so a tick that
// finds the wall clock 30 s or more ahead of the steady one follows a sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace qv::agent {

// A sleep, as two wall-clock times in Unix ms.
struct Slept {
  int64_t from = 0;
  int64_t to = 0;
};

// The arithmetic: the wall time of the previous tick and of this one, and
// the steady time between them.
std::optional<Slept> sleptFrom(int64_t prevWallMs, int64_t wallMs,
                               std::chrono::milliseconds steadyElapsed);

// One tick of the watch, read from both clocks.
struct Tick {
  int64_t wallMs = 0;
  std::chrono::steady_clock::time_point steady;
};
std::optional<Slept> slept(const Tick& prev, const Tick& now);

// "the machine slept from HH:MM:SS to HH:MM:SS" in local time.
std::string sleptLine(const Slept& s);

struct SleepWatchOptions {
  std::chrono::milliseconds every{10000};
  std::function<Tick()> now;  // both clocks; the system's by default
  std::function<void(const std::string&)> logf;
  std::function<void(int64_t from, int64_t to)> report;
};

// Ticks until stopped; each sleep found is logged and reported.
void watchSleep(std::stop_token stop, const SleepWatchOptions& o);

}  // namespace qv::agent
