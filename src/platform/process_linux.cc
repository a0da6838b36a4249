// The running process on Linux (see process.h).
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace tovix::platform {

std::filesystem::path running_program() { return "/proc/self/exe"; }

bool standard_error_is_terminal() noexcept { return isatty(STDERR_FILENO) == 1; }

void call_in_child_after_fork(void (*forget)()) noexcept {
  pthread_atfork(nullptr, nullptr, forget);
}

void end_process_now(int status) noexcept {
  std::fflush(nullptr);
  std::_Exit(status);
}

bool display_available() noexcept {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

std::optional<std::filesystem::path> user_cache_folder() {
  auto absolute = [](const char* value) -> std::optional<std::filesystem::path> {
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  };
  if (auto cache = absolute(std::getenv("XDG_CACHE_HOME"))) return cache;
  if (auto home = absolute(std::getenv("HOME"))) return *home / ".cache";
  return std::nullopt;
}

void lower_thread_priority() noexcept {
  // On Linux a thread has a nice value of its own, set through its id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

}  // namespace tovix::platform
