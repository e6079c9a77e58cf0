// A graded picture of the machine for the share's watchdog and `qv status`:
// memory and swap pressure, pseudo-terminal use, the processes that matter
// and whether the multiplexer still answers, with one overall level and a
// one-line note for people.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/wire/health.h"

namespace qv::health {

// "ok", "warn", "critical", or empty when nothing was graded.
using Level = std::string;

// Empty 0, "ok" 1, "warn" 2, "critical" 3.
int rank(const Level& l);
// The worse of two levels; the first on a tie.
Level worse(const Level& a, const Level& b);

// Declared with the health route's records (base/wire/health.h).
using Memory = base::wire::HealthMemory;
using Process = base::wire::HealthProcess;

struct Ptys {
  int64_t max = 0;
  int64_t used = 0;
  bool approx = false;
  bool full = false;
  Level level;
  std::optional<int64_t> ghosts, ghostShells;
  int64_t ghostsAt = 0;

  // `PtysPhrase` of these figures.
  std::string Say() const;
};

// "no free pty: terminals cannot open", or "[~]<used> of <max> ptys in use"
// (with "~" when the count is approximate).
std::string PtysPhrase(int64_t used, int64_t max, bool approx, bool full);

struct Snapshot {
  int64_t at = 0;
  Memory memory;
  std::vector<Process> procs;
  std::string mux;
  std::optional<Ptys> ptys;
  Level level;
  std::string note;
};

struct Thresholds {
  double AvailWarn = 0.1;
  double AvailCritical = 0.04;
  double SwapWarn = 0.75;
  double SwapCritical = 0.92;
};

nlohmann::ordered_json toJSON(const Snapshot& s);
nlohmann::ordered_json toJSON(const Ptys& p);

// The memory's level and note.
std::pair<Level, std::string> grade(const Memory& m, const Thresholds& t);

// The pty reader: the machine's limit and the ptys in use, or none.
struct PtyReading {
  int64_t max = 0;
  int64_t used = 0;
  bool approx = false;
};
// /proc/sys/kernel/pty/max and nr.
std::optional<PtyReading> readPtys();

// The grade of pty use: critical when none is free, empty without a limit,
// else by the share in use (0.95 critical, 0.8 warn).
Level ptyLevel(const PtyReading& r, bool full);

// The current pty use, graded, from the reader and the free check given
// (the system's by default).
using PtyReader = std::function<std::optional<PtyReading>()>;
using PtyFreeCheck = std::function<base::Status()>;
std::optional<Ptys> takePtys(const PtyReader& reader = readPtys, const PtyFreeCheck& free = {});
std::optional<Ptys> ReadPtys();

// Memory in MB as /proc/meminfo has it; zeros when it cannot be read.
Memory readMemory();

// What Take reads of the machine; tests hand in their own.
struct Readers {
  std::function<Memory()> memory = readMemory;
  PtyReader ptys = readPtys;
  PtyFreeCheck free;
  std::function<int64_t()> now;  // Unix ms
};

// The liveness check: whether the multiplexer answers.
using Liveness = std::function<bool(const base::Context&)>;

// A process id of 0 or less is not listed; without a liveness check the
// multiplexer counts as answering.
Snapshot Take(const base::Context& ctx, int sharePid, int muxPid, const Liveness& alive,
              const Thresholds& t, const Readers& readers = {});

}  // namespace qv::health
