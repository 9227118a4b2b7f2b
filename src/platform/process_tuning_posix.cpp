/*
 * Counts cores from the scheduler's affinity mask, else from the hardware count, else as 1, and
 * trims the allocator's free memory.
 */
#include <malloc.h>
#include <sched.h>

#include <thread>

#include "platform/process_tuning.hpp"

namespace platform {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void release_free_memory() {
  ::malloc_trim(0);
}

}  // namespace platform
