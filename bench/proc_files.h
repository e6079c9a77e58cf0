// What the benchmarks read of the files of running processes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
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

// Seconds of CPU (user and system) that the process's children it has
// reaped used (cutime and cstime, fields 16 and 17); 0 when unreadable.
inline double children_cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 17 && in >> field; ++i)
    if (i == 16 || i == 17) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace bench
