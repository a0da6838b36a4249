// Finding and unpacking the package this program runs from (see running_package.h).
#include "app/running_package.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include "platform/detached_thread.h"
#include "platform/font_alias.h"
#include "platform/process.h"

namespace tovix {
namespace {

std::atomic<package::UnpackedPackage*> unpacked{nullptr};
std::atomic<double> unpack_ms{0};

// Runs `step` once; every call rethrows its failure.
template <typename Step>
void once(std::once_flag& flag, std::exception_ptr& failure, Step step) {
  std::call_once(flag, [&] {
    const auto start = std::chrono::steady_clock::now();
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    unpack_ms.store(unpack_ms.load() + ms);
  });
  if (failure) std::rethrow_exception(failure);
}

std::atomic<bool> stop_keeping{false};

std::once_flag libraries_once;
std::exception_ptr libraries_failure;

}  // namespace

package::UnpackedPackage* running_package_libraries() {
  once(libraries_once, libraries_failure, [] {
    std::unique_ptr<package::PackageFile> file;
    try {
      file = package::PackageFile::open(platform::running_program());
    } catch (const std::system_error&) {
      return;  // the program file cannot be read: run as a plain program
    }
    if (!file) return;
    const package::PackageFile& opened = *file;
    // Lives until the process ends: the knowledge base keeps its memory.
    unpacked.store(new package::UnpackedPackage(std::move(file)));
    // A damaged program part (a few MB read and summed: milliseconds) is
    // refused before the window opens, once the libraries that draw the
    // error box are unpacked.
    opened.verify_program();
  });
  return unpacked.load();
}

package::UnpackedPackage* package_with_libraries() noexcept { return unpacked.load(); }

double running_package_unpack_ms() noexcept { return unpack_ms.load(); }

void keep_running_package_knowledge(std::function<void()> wait, std::function<void(bool)> done) {
  package::UnpackedPackage* package = unpacked.load();
  if (package == nullptr || package->kept() == nullptr) return;
  try {
    platform::start_detached_thread([package, wait = std::move(wait), done = std::move(done)] {
      wait();
      platform::lower_thread_priority();
      package::KeptKnowledge* copy = package->kept();
      bool kept = false;
      if (copy->worth_keeping())
        kept = copy->keep(stop_keeping);
      else
        copy->remove_copies();
      if (done) done(kept);
    });
  } catch (const std::system_error&) {
    // No thread: the next run makes the knowledge in memory again.
  }
}

void remove_running_package_leftovers(std::function<void()> wait) {
  package::UnpackedPackage* package = unpacked.load();
  if (package == nullptr || package->kept() == nullptr) return;
  try {
    platform::start_detached_thread([package, wait = std::move(wait)] {
      wait();
      platform::lower_thread_priority();
      package->kept()->remove_leftovers();
    });
  } catch (const std::system_error&) {
    // No thread: a later run removes them.
  }
}

void stop_keeping_knowledge() noexcept {
  stop_keeping.store(true);
  if (package::UnpackedPackage* p = unpacked.load(); p != nullptr && p->kept() != nullptr)
    p->kept()->abandon();
}

void remove_running_package() noexcept {
  // The carried face's file, if it was added, is let go of first.
  platform::remove_application_fonts();
  if (package::UnpackedPackage* p = unpacked.load()) p->remove();
}

}  // namespace tovix
