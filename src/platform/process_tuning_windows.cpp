/*
 * Counts the set bits of the process's affinity mask, so 0b1011 gives 3 cores, and compacts the
 * default process heap.
 */
#include <windows.h>

#include <bitset>

#include "platform/process_tuning.hpp"

namespace platform {

std::size_t usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
  return 1;
}

void release_free_memory() {
  ::HeapCompact(::GetProcessHeap(), 0);
}

}  // namespace platform
