// Resident memory on Windows: the process's working set.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "resident_memory.h"

namespace tovix {

long resident_mb() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / (1 << 20));
}

}  // namespace tovix
