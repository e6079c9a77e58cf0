/*
 * Counts the CPUs the calling thread may run on, else the hardware threads, and gives at least 1.
 */
#include "base/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace base {

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace base
