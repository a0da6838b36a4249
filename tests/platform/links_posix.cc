// Links for the removal tests, Linux side (see links.h).
#include <sys/stat.h>
#include <unistd.h>

#include "links.h"

namespace tovix::testing {

// Creates, detects and removes links through symlink, lstat and unlink, none of which follows a
// link at the path's end.
bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool make_file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool present(const std::filesystem::path& path) {
  struct stat st;
  // With stat instead, a link whose target is gone would count as absent.
  return lstat(path.c_str(), &st) == 0;
}

// The result is dropped, so a link already gone is no error.
void remove_link(const std::filesystem::path& link) { unlink(link.c_str()); }

bool links_removable() { return true; }

}  // namespace tovix::testing
