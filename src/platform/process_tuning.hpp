#pragma once
#include <cstddef>

namespace platform {

// Cores this process may run on (its affinity), at least 1.
std::size_t usable_cores();

// Hands memory that the allocator keeps free back to the system, after a
// burst of requests has ended.
void release_free_memory();

}  // namespace platform
