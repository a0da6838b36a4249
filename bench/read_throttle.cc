// Cold starts for the readiness benchmark (see read_throttle.h).
#include "read_throttle.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tovix::bench {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  if (!out) throw std::runtime_error("cannot write \"" + text + "\" to " + file.string());
}

// "MAJ:MIN" of the whole disk that holds `path`.
std::string disk_of(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  const fs::path sys = fs::path("/sys/dev/block") / device;
  std::error_code error;
  if (fs::exists(sys / "partition", error)) {
    // A partition's folder lies inside its disk's, which holds the disk's number.
    std::ifstream dev(fs::canonical(sys, error).parent_path() / "dev");
    std::getline(dev, device);
  }
  return device;
}

}  // namespace

ReadThrottle::ReadThrottle(const fs::path& path) : device_(disk_of(path)) {
  const std::string name = "tovix-bench-" + std::to_string(getpid());
  std::error_code error;
  if (fs::exists("/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device", error)) {
    group_ = fs::path("/sys/fs/cgroup/blkio") / name;
  } else if (fs::exists("/sys/fs/cgroup/cgroup.subtree_control", error)) {
    v1_ = false;
    write_text("/sys/fs/cgroup/cgroup.subtree_control", "+io");
    group_ = fs::path("/sys/fs/cgroup") / name;
  } else {
    throw std::runtime_error("no block I/O controller under /sys/fs/cgroup");
  }
  if (!fs::create_directory(group_, error) || error)
    throw std::runtime_error("cannot make the control group " + group_.string() + " (root?)");
}

void ReadThrottle::set(uint64_t bytes_per_second) {
  if (v1_) {
    write_text(group_ / "blkio.throttle.read_bps_device",
               device_ + " " + std::to_string(bytes_per_second));
  } else {
    write_text(
        group_ / "io.max",
        device_ + " rbps=" + (bytes_per_second == 0 ? "max" : std::to_string(bytes_per_second)));
  }
}

std::vector<std::string> ReadThrottle::wrap(const std::vector<std::string>& command) const {
  // The shell joins the group, then becomes the program: everything the
  // program reads is read in the group.
  std::vector<std::string> wrapped = {"sh", "-c", "echo $$ > \"$0\" && exec \"$@\"",
                                      (group_ / "cgroup.procs").string()};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

void ReadThrottle::remove_now() noexcept {
  if (group_.empty()) return;
  try {
    set(0);
  } catch (const std::exception&) {
    // Removing the group lifts the cap all the same.
  }
  rmdir(group_.c_str());
  group_.clear();
}

void drop_page_cache() {
  sync();
  write_text("/proc/sys/vm/drop_caches", "3");
}

}  // namespace tovix::bench
