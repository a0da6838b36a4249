// The running process on Windows (see process.h).
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process.h"

namespace tovix::platform {

std::filesystem::path running_program() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);  // cut short: try again with more room
  }
}

bool standard_error_is_terminal() noexcept { return _isatty(_fileno(stderr)) != 0; }

void call_in_child_after_fork(void (*)()) noexcept {}

void end_process_now(int status) noexcept {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);  // TerminateProcess on itself does not return
}

bool display_available() noexcept { return true; }

std::optional<std::filesystem::path> user_cache_folder() {
  // Read wide: a user name in Chinese is not in the ANSI code page's reach.
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // the room it needs, the terminating null included
  }
  std::filesystem::path folder(value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

void lower_thread_priority() noexcept {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace tovix::platform
