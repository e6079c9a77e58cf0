// Giving freed heap memory back to the system.
#pragma once

#include <cstddef>

namespace base {

// Hands the free pages of the heap back to the system, where the allocator
// keeps them otherwise (glibc keeps freed blocks of a few megabytes in its
// arenas for reuse); a no-op where it cannot. It walks every arena: for
// after a rare large release (a refused body of megabytes), not for every
// free.
void give_back_free_memory();

}  // namespace base
