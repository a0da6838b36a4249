// Resolves data-file paths against the program's base directory.
#include "app/resource_path.h"

#include "app/running_package.h"

namespace tovix {
namespace {

// The one place that decides the base directory: the unpacked package's
// directory when the program runs from a package, else the working directory.
std::filesystem::path base_directory() {
  if (const package::UnpackedPackage* p = running_package_libraries()) return p->base();
  return std::filesystem::absolute(std::filesystem::current_path());
}

}  // namespace

std::filesystem::path resource_path(const std::filesystem::path& relative_path) {
  return base_directory() / relative_path;
}

}  // namespace tovix
