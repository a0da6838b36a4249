// Resolves data-file paths against the program's base directory.
#include "app/resource_path.h"

namespace tovix {
namespace {

// The one place that decides the base directory.
std::filesystem::path base_directory() {
  return std::filesystem::absolute(std::filesystem::current_path());
}

}  // namespace

std::filesystem::path resource_path(const std::filesystem::path& relative_path) {
  return base_directory() / relative_path;
}

}  // namespace tovix
