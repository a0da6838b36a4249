// Finding and unpacking the package this program runs from (see running_package.h).
#include "app/running_package.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

namespace tovix {
namespace {

std::atomic<package::UnpackedPackage*> unpacked{nullptr};
std::exception_ptr failure;
package::UnpackedPackage* complete = nullptr;
double unpack_ms = 0;

void unpack() {
  std::unique_ptr<package::PackageFile> file;
  try {
    file = package::PackageFile::open("/proc/self/exe");
  } catch (const std::system_error&) {
    return;  // the program file cannot be read: run as a plain program
  }
  if (!file) return;
  // Lives until the process ends: the knowledge base keeps its memory.
  auto* p = new package::UnpackedPackage(std::move(file));
  unpacked.store(p);
  p->unpack_knowledge();
  complete = p;
}

}  // namespace

package::UnpackedPackage* running_package() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto start = std::chrono::steady_clock::now();
    try {
      unpack();
    } catch (...) {
      failure = std::current_exception();
    }
    if (unpacked.load() != nullptr)
      unpack_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
  });
  if (failure) std::rethrow_exception(failure);
  return complete;
}

package::UnpackedPackage* package_with_libraries() noexcept { return unpacked.load(); }

double running_package_unpack_ms() noexcept { return unpack_ms; }

void remove_running_package() noexcept {
  if (package::UnpackedPackage* p = unpacked.load()) p->remove();
}

}  // namespace tovix
