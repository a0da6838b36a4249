// The edit guard on Windows (see file_leases.h): a mapped place is memory of
// our own that the file is read into (file_region_windows.cc), so it keeps
// its bytes whatever becomes of the file, and nothing needs holding.
#include "platform/file_leases.h"

namespace tovix::platform {

File sealed_memory_copy(const File&, uint64_t, uint64_t, const char*) { return File(); }

FileLeases::~FileLeases() = default;

bool FileLeases::hold(const File&, uint64_t, uint64_t) noexcept { return true; }
void FileLeases::release(uint64_t) noexcept {}
size_t FileLeases::held() const { return 0; }
size_t FileLeases::copied() const { return 0; }

}  // namespace tovix::platform
