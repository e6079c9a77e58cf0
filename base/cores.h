// How many cores this process may run on, for sizing its pools of threads.
#pragma once

namespace base {

// The cores of this thread's affinity (what taskset or a container allows),
// else those of the machine; at least 1.
int usable_cores();

}  // namespace base
