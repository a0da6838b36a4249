// The unpacked package's directory under %TEMP%, and the sweep of killed
// runs' leftovers (see private_directory.h), Windows side.
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/private_directory.h"
#include "platform/tree_removal.h"
#include "platform/windows_tree.h"

namespace tovix::platform {
namespace {

constexpr wchar_t kRunning[] = L".running";
// A directory without ".running" is left alone this long: its run may be
// making it right now.
constexpr ULONGLONG kMakingGrace = 60ULL * 10'000'000ULL;  // in 100 ns ticks

[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The user's temporary folder, with a trailing backslash, in its long form.
std::wstring temporary_folder() {
  std::vector<wchar_t> buffer(MAX_PATH + 2);
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0) fail("GetTempPathW");
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) fail("GetTempPathW");
  }
  std::wstring path(buffer.data(), n);
  // A short 8.3 name (C:\Users\ZHANGS~1\...) is made long, for the paths
  // shown to Tcl.
  std::vector<wchar_t> long_form(32768);
  const DWORD m =
      GetLongPathNameW(path.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
  if (m != 0 && m < long_form.size()) path.assign(long_form.data(), m);
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

ULONGLONG ticks(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Removes the "<prefix>*" directories under `temp` that no live run holds.
void sweep_leftovers(const std::wstring& temp, const std::wstring& prefix) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW((temp + prefix + L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchLimitToDirectories, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const ULONGLONG now = ticks(now_time);
  do {
    const DWORD attributes = found.dwFileAttributes;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const std::wstring dir = temp + found.cFileName;
    const std::wstring running = dir + L"\\" + kRunning;
    bool leftover = false;
    if (DeleteFileW(running.c_str())) {
      leftover = true;  // nobody held it
    } else if (const DWORD code = GetLastError();
               code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      leftover = now > ticks(found.ftCreationTime) + kMakingGrace;
    }
    if (leftover) remove_tree(dir);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

struct PrivateDirectory::State {
  HANDLE running = INVALID_HANDLE_VALUE;  // the open ".running" file
};

void PrivateDirectory::StateDeleter::operator()(State* state) const noexcept { delete state; }

PrivateDirectory::PrivateDirectory(const std::string& prefix) : state_(new State) {
  const std::wstring temp = temporary_folder();
  const std::wstring wide_prefix = std::filesystem::u8path(prefix).wstring();
  sweep_leftovers(temp, wide_prefix);
  std::random_device random;
  std::wstring dir;
  for (int attempt = 0;; ++attempt) {
    wchar_t suffix[17];
    swprintf(suffix, 17, L"%08x%08x", random(), random());
    dir = temp + wide_prefix + suffix;
    if (CreateDirectoryW(dir.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) fail("CreateDirectoryW");
  }
  const std::u8string utf8 = std::filesystem::path(dir).u8string();
  path_.assign(utf8.begin(), utf8.end());
  // Held open, not shared for deletion, until remove(): a sweep by another
  // run cannot delete it while this one lives.
  const HANDLE running =
      CreateFileW((dir + L"\\" + kRunning).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (running == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    remove();
    SetLastError(code);
    fail("creating the package's directory");
  }
  state_->running = running;
  const HANDLE folder = open_folder_handle(dir);
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    remove();
    SetLastError(code);
    fail("opening the package's directory");
  }
  directory_ = Directory::adopt(reinterpret_cast<intptr_t>(folder));
}

void PrivateDirectory::remove() noexcept {
  if (removed_) return;
  removed_ = true;
  directory_ = Directory();
  if (state_->running != INVALID_HANDLE_VALUE) CloseHandle(state_->running);
  state_->running = INVALID_HANDLE_VALUE;
  try {
    if (!path_.empty()) remove_tree(std::filesystem::u8path(path_));
  } catch (...) {
    // Out of memory for the path: the next start sweeps it.
  }
}

// A killed run's half-made folders are found by their LiveMark instead.
void PrivateDirectory::remove_at_exit(const std::filesystem::path& /*path*/) noexcept {}
void PrivateDirectory::forget_at_exit(const std::filesystem::path& /*path*/) noexcept {}

}  // namespace tovix::platform
