// How much of this process's memory is resident, for the load test.
#pragma once

namespace tovix {

// The resident set (Linux) or working set (Windows) of this process, in MB.
long resident_mb();

}  // namespace tovix
