// For this layer's Linux files only: guards mapped files against being cut
// short while mapped.
//
// Placed files are read through read-only mappings of the page cache
// (file_region_linux.cc). Should another program truncate a file while it is
// mapped, reading the lost pages raises SIGBUS, which would end the program.
// Guarded ranges instead get a page of zeros in place of a lost page, so the
// texts there read as U+0000 characters and the program goes on. A fault
// outside every guarded range is passed on to the handler that was there
// before (by default, ending the program as usual).
//
// Mapped files are held with leases (file_leases_linux.h), so no other
// program cuts them short while they are mapped; the guard is left for a
// file cut short between mapping and leasing, for a lease the kernel broke
// after waiting for us in vain, and for pages the disk cannot give.
#pragma once

#include <cstddef>

namespace tovix::platform {

// Starts guarding [begin, begin + length); installs the handler on first use.
// Returns false when no more ranges can be guarded (the range is then
// unguarded, as before).
bool guard_mapped_range(const void* begin, size_t length);
// Stops guarding the range that starts at `begin`.
void unguard_mapped_range(const void* begin);

// How many lost pages have been replaced so far (a page that could not be
// read, because its file was cut short or the disk failed, is lost too).
size_t replaced_pages();

}  // namespace tovix::platform
