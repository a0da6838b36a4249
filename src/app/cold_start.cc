// Starting from a cold disk: the window's own files first (see cold_start.h).
#include "app/cold_start.h"

#include <chrono>
#include <future>
#include <optional>
#include <system_error>

#include "platform/file_cache.h"

namespace tovix {
namespace {

std::promise<void> window_up;
const std::shared_future<void> window_up_future = window_up.get_future().share();
std::once_flag window_up_once;

// The most files of a folder whose place in the file cache is asked.
constexpr size_t kFilesLookedAt = 256;

}  // namespace

std::optional<bool> mostly_in_file_cache(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  uint64_t total = 0, cached = 0;
  auto add = [&](const fs::path& file, uint64_t size) {
    const std::optional<uint64_t> in_cache = platform::cached_bytes(file);
    if (!in_cache) return false;  // cannot tell
    total += size;
    cached += std::min(size, *in_cache);
    return true;
  };
  try {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_regular_file(status)) {
      if (!add(path, fs::file_size(path, error))) return std::nullopt;
    } else if (fs::is_directory(status)) {
      // A sample of the folder's files is enough to tell a cold start from a
      // warm one, and keeps a folder of very many files from paying for it.
      size_t looked = 0;
      for (fs::recursive_directory_iterator it(path, error), end;
           !error && it != end && looked < kFilesLookedAt; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        if (!add(it->path(), it->file_size(error))) return std::nullopt;
        ++looked;
      }
      if (error) return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;  // no memory for a path
  }
  return total > 0 && cached >= total - total / 10;
}

void window_is_up() {
  std::call_once(window_up_once, [] { window_up.set_value(); });
}

void wait_for_window(int limit_ms) {
  window_up_future.wait_for(std::chrono::milliseconds(limit_ms));
}

}  // namespace tovix
