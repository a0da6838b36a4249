// How much of a file the file cache holds, Linux side (see file_cache.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/file_cache.h"

namespace tovix::platform {

std::optional<uint64_t> cached_bytes(const std::filesystem::path& path) noexcept {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<uint64_t> cached;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size == 0) {
      cached = 0;
    } else if (void* map =
                   mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
               map != MAP_FAILED) {
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      const size_t pages = (static_cast<size_t>(st.st_size) + page - 1) / page;
      // A byte per page; one call per 64 MB of the file keeps the vector small.
      constexpr size_t kPagesPerCall = 16384;
      std::unique_ptr<unsigned char[]> in_memory(new (std::nothrow) unsigned char[kPagesPerCall]);
      uint64_t count = 0;
      bool told = in_memory != nullptr;
      for (size_t at = 0; told && at < pages; at += kPagesPerCall) {
        const size_t n = std::min(kPagesPerCall, pages - at);
        told = mincore(static_cast<char*>(map) + at * page, n * page, in_memory.get()) == 0;
        for (size_t i = 0; told && i < n; ++i) count += in_memory[i] & 1;
      }
      munmap(map, static_cast<size_t>(st.st_size));
      if (told) cached = count * page;
    }
  }
  close(fd);
  return cached;
}

}  // namespace tovix::platform
