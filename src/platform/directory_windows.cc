// Folders held open by handle (see directory.h), Windows side. A name is
// made below the folder's own final path, found from its handle, and every
// folder is opened without following a reparse point (a link or junction),
// which counts as damage, as a symbolic link does on Linux.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/tree_removal.h"
#include "platform/windows_tree.h"

namespace tovix::platform {
namespace {

std::error_code windows_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The folder's path, in the long form "\\?\C:\...", or empty.
std::wstring folder_path(intptr_t handle) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n =
        GetFinalPathNameByHandleW(as_handle(handle), path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) return std::wstring(path.data(), n);
    path.resize(n + 1);
  }
}

std::wstring wide(const std::string& utf8) { return std::filesystem::u8path(utf8).wstring(); }

}  // namespace

struct Directory::State {
  // The folder's own path, found from its handle once; names are made
  // below it.
  std::wstring path;

  static std::wstring own_path(const Directory& d);
  // own_path() joined with `name`; empty, with `error` set, when the
  // folder's path cannot be found.
  static std::wstring child_path(const Directory& d, const std::string& name,
                                 std::error_code& error);
};

void Directory::StateDeleter::operator()(State* state) const noexcept { delete state; }

void Directory::close() noexcept {
  if (handle_ != kNone) CloseHandle(as_handle(handle_));
  handle_ = kNone;
  state_.reset();
}

std::wstring Directory::State::own_path(const Directory& d) {
  if (!d.state_) d.state_.reset(new State);
  if (d.state_->path.empty()) d.state_->path = folder_path(d.handle_);
  return d.state_->path;
}

std::wstring Directory::State::child_path(const Directory& d, const std::string& name,
                                          std::error_code& error) {
  const std::wstring parent = own_path(d);
  if (parent.empty()) {
    error = windows_error();
    return {};
  }
  return parent + L"\\" + wide(name);
}

Directory Directory::duplicate(std::error_code& error) const {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), as_handle(handle_), GetCurrentProcess(), &copy, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    error = windows_error();
    return Directory();
  }
  Directory d = adopt(reinterpret_cast<intptr_t>(copy));
  if (state_) d.state_.reset(new State{state_->path});
  return d;
}

Directory Directory::folder(const std::string& name, std::error_code& error) const {
  const std::wstring path = State::child_path(*this, name, error);
  if (path.empty()) return Directory();
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = windows_error();
    return Directory();
  }
  const HANDLE h = open_folder_handle(path);
  if (h == INVALID_HANDLE_VALUE) {
    error = windows_error();
    return Directory();
  }
  Directory folder = adopt(reinterpret_cast<intptr_t>(h));
  folder.state_.reset(new State{path});
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    error = windows_error();
    return Directory();
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return Directory();
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return Directory();
  }
  return folder;
}

File Directory::create_file(const std::string& name, std::error_code& error) const {
  const std::wstring path = State::child_path(*this, name, error);
  if (path.empty()) return File();
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                ? std::make_error_code(std::errc::file_exists)
                : std::error_code(static_cast<int>(code), std::system_category());
    return File();
  }
  return File::adopt(reinterpret_cast<intptr_t>(h));
}

void Directory::remove_folder(const std::string& name) const noexcept {
  try {
    const std::wstring parent = State::own_path(*this);
    if (!parent.empty()) remove_tree(parent + L"\\" + wide(name));
  } catch (...) {
    // Out of memory for the path: the folder stays.
  }
}

}  // namespace tovix::platform
