// How much of a file the file cache holds, Windows side (see file_cache.h):
// Windows cannot tell.
#include "platform/file_cache.h"

namespace tovix::platform {

std::optional<uint64_t> cached_bytes(const std::filesystem::path& /*path*/) noexcept {
  return std::nullopt;
}

}  // namespace tovix::platform
