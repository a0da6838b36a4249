// A mark that a running process leaves in a folder it is filling, so that
// another process can tell a live writer's folder from a dead one's.
//
// The mark is a file the process makes and holds open while it works:
// Linux: with an exclusive flock(), which the kernel lets go when the
// process ends however it ends; Windows: opened without FILE_SHARE_DELETE,
// which the system likewise closes with the process. `is_held` asks the
// same question without waiting and without disturbing a live holder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace tovix::platform {

class LiveMark {
 public:
  LiveMark() = default;
  ~LiveMark() { release(); }
  LiveMark(const LiveMark&) = delete;
  LiveMark& operator=(const LiveMark&) = delete;
  LiveMark(LiveMark&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  LiveMark& operator=(LiveMark&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }

  // Makes the file `path`, which must not exist yet (a link is not
  // followed), and holds it; nullopt when it cannot be made or held.
  static std::optional<LiveMark> make(const std::filesystem::path& path) noexcept;
  // Whether a running process holds the mark at `path`: false when nobody
  // holds it or there is no such file.
  static bool is_held(const std::filesystem::path& path) noexcept;

  // Lets the mark go (its file stays, for the caller to remove).
  void release() noexcept;

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

}  // namespace tovix::platform
