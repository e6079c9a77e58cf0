// What this program reads of a process's /proc/<pid>/stat. The program's
// name comes second, in parentheses, and may hold any character (")" and
// spaces too), so the fields are counted from the last ")".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

struct ProcStat {
  char state = 0;  // R, S, D, T, Z, X, ...
  int ppid = 0, pgrp = 0, session = 0;
  int tty = 0;                    // the controlling terminal's device number, 0 for none
  int tpgid = 0;                  // the terminal's foreground group, -1 for none
  uint64_t utime = 0, stime = 0;  // clock ticks of processor time
  int threads = 0;                // its threads
  uint64_t starttime = 0;         // clock ticks after boot
  uint64_t rss = 0;               // resident pages

  // An exited process not yet reaped, or one on its way out.
  bool gone() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// The fields of one stat line; nothing when the line is cut short or a
// field is not a number. Allocates nothing.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// The process's stat line, parsed; nothing when the process is gone.
std::optional<ProcStat> read_proc_stat(int pid);

}  // namespace base
