// The running process on Linux (see process.h).
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace tovix::platform {

// Each function is a thin wrapper over a C library or POSIX call, with no state kept here.
std::filesystem::path running_program() { return "/proc/self/exe"; }

bool standard_error_is_terminal() noexcept { return isatty(STDERR_FILENO) == 1; }

void call_in_child_after_fork(void (*forget)()) noexcept {
  // Registrations add up: the same function passed twice runs twice in the child.
  pthread_atfork(nullptr, nullptr, forget);
}

void end_process_now(int status) noexcept {
  // _Exit need not write out stdio buffers, so this comes first.
  std::fflush(nullptr);
  std::_Exit(status);
}

bool display_available() noexcept {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// Linux streams translate no line endings, so there is no mode to switch.
void binary_standard_error() noexcept {}

}  // namespace tovix::platform
