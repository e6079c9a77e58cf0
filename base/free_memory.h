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

// Large blocks (from a megabyte) go to their own mappings and back to the
// system when freed. glibc's moving threshold would otherwise rise to the
// largest block freed, and every later one would stay in the heap: the
// resident size would grow with the biggest answer ever sent rather than with
// what is kept. The share sets it at its start; what measures the share's
// memory sets it too.
void map_large_blocks_apart();

}  // namespace base
