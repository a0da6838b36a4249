// Resident memory on Linux, from /proc/self/statm.
#include <unistd.h>

#include <fstream>

#include "resident_memory.h"

namespace tovix {

long resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1 << 20);
}

}  // namespace tovix
