// What the benchmarks read of the files of running processes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "base/fs.h"
#include "base/proc_stat.h"

namespace bench {

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  return base::read_file(path).value_or("");
}

// Seconds of CPU (user and system) the process has used so far; 0 when its
// /proc entry cannot be read.
inline double cpu_seconds(pid_t pid) {
  auto s = base::read_proc_stat(pid);
  if (!s) return 0;
  return static_cast<double>(s->utime + s->stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace bench
