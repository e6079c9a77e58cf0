// The number of descriptors a process may hold open.
#pragma once

#include <cstddef>

namespace base {

// Raises this process's soft limit of open descriptors to its hard limit (a
// server that holds many connections); the soft limit now in force.
size_t raise_descriptor_limit();

}  // namespace base
