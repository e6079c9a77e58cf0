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

// A number that follows `key` in a /proc file of the process ("syscr: " in
// io, "voluntary_ctxt_switches:" in status); 0 when it cannot be read.
inline double proc_field(pid_t pid, const std::string& file, const std::string& key) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/" + file);
  size_t at = text.find("\n" + key);
  if (text.starts_with(key))
    at = 0;
  else if (at != std::string::npos)
    ++at;
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

// The read calls the process has made so far (reads of sockets and
// terminals among them).
inline double read_calls(pid_t pid) {
  return proc_field(pid, "io", "syscr:");
}

// The times the process has gone off the processor so far, of its own
// accord (a wait) or not.
inline double context_switches(pid_t pid) {
  return proc_field(pid, "status", "voluntary_ctxt_switches:") +
         proc_field(pid, "status", "nonvoluntary_ctxt_switches:");
}

}  // namespace bench
