// Cold starts for the readiness benchmark: the page cache dropped and the
// reads of the programs measured held to a disk's speed.
//
// A ReadThrottle makes a control group of the kernel's block I/O controller
// (cgroup v1 "blkio" where it is mounted, else the v2 "io" controller) that
// caps reads from the disk holding a given path. Programs are started in it
// through `wrap`; reads that miss the page cache are then throttled, as on a
// slow disk. The group is removed, and so the throttle, when the
// ReadThrottle goes, and by `remove_now`, which the benchmark also calls on
// its way out after a failure or an interrupt. Needs root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovix::bench {

class ReadThrottle {
 public:
  // A group capping reads from the disk that holds `path` (the whole disk,
  // when `path` lies on a partition). Throws std::runtime_error when no
  // block I/O controller is there or the group cannot be made.
  explicit ReadThrottle(const std::filesystem::path& path);
  ~ReadThrottle() { remove_now(); }
  ReadThrottle(const ReadThrottle&) = delete;
  ReadThrottle& operator=(const ReadThrottle&) = delete;

  // Caps reads at `bytes_per_second`; 0 lifts the cap.
  void set(uint64_t bytes_per_second);
  // `command` made to join the group before it starts.
  std::vector<std::string> wrap(const std::vector<std::string>& command) const;
  // Lifts the cap and removes the group (its programs must have ended).
  // Safe to call more than once.
  void remove_now() noexcept;

  const std::string& device() const { return device_; }

 private:
  std::filesystem::path group_;
  std::string device_;  // "MAJ:MIN"
  bool v1_ = true;
};

// Writes what is dirty to the disks and drops the page cache, so that the
// next program reads every file from its disk. Throws std::runtime_error.
void drop_page_cache();

}  // namespace tovix::bench
