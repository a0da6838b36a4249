// Tree removal through handles of the entries themselves (see
// tree_removal.h), Windows side.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/tree_removal.h"
#include "platform/windows_path.h"

namespace tovix::platform {
namespace {

// Folders nested deeper are left (a long path holds at most some thousands).
constexpr int kMaxDepth = 256;

// FileDispositionInfoEx (Windows 10 1607 and later), missing from MinGW's
// headers: the name goes at once rather than when the last handle closes,
// and a read-only file goes too. Wine 8 refuses it.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadonly = 0x10;
std::atomic<bool> disposition_ex_refused{false};

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool is_open() const { return h_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (is_open()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool not_found(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool nothing_at(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && not_found(GetLastError());
}

// The entry at `path` itself (a link or junction, not what it points to),
// opened to be listed and deleted, and not shared for deletion so that
// nobody renames or replaces it while it is emptied. What the user may not
// do with it (write its attributes, read a file) is asked for no more.
HANDLE open_entry(const std::wstring& path) {
  constexpr DWORD kAccess[] = {
      DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY,
      DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
      DELETE | FILE_READ_ATTRIBUTES,
  };
  HANDLE h = INVALID_HANDLE_VALUE;
  for (const DWORD access : kAccess) {
    h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  return h;
}

// The names in the folder held by `h` (not "." and ".."), read through the
// handle itself; false when it cannot be read.
bool list_held(HANDLE h, std::vector<std::wstring>& names) {
  std::vector<uint64_t> words(8 * 1024);  // 64 KiB, aligned for the entries
  const auto* buffer = reinterpret_cast<const char*>(words.data());
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(h, request, words.data(),
                                      static_cast<DWORD>(words.size() * sizeof(uint64_t))))
      return GetLastError() == ERROR_NO_MORE_FILES;
    request = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// The name the system knows the file or folder held by `h` by
// ("\\Device\\HarddiskVolume3\\..." on Windows, "\\??\\C:\\..." under Wine),
// every link followed in opening it resolved; empty when it cannot be had.
// GetFinalPathNameByHandleW would do, but Wine 8 refuses it past MAX_PATH.
std::wstring object_name(HANDLE h) {
  constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
  constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
  std::vector<uint64_t> words(1024);  // 8 KiB, aligned; a name fits in 64 KiB
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status =
        NtQueryObject(h, ObjectNameInformation, words.data(),
                      static_cast<ULONG>(words.size() * sizeof(uint64_t)), &needed);
    if (status >= 0) {
      const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(words.data());
      return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
    }
    if (status != kInfoLengthMismatch && status != kBufferOverflow && status != kBufferTooSmall)
      return {};
    words.resize(std::max<size_t>(needed, 66 * 1024) / sizeof(uint64_t) + 1);
  }
  return {};
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring child(const std::wstring& folder, const std::wstring& name) {
  return folder.ends_with(L'\\') ? folder + name : folder + L'\\' + name;
}

// Marks the entry held by `h` for deletion.
bool delete_held(HANDLE h, DWORD attributes) {
  if (!disposition_ex_refused.load(std::memory_order_relaxed)) {
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadonly;
    if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &flags, sizeof flags)) return true;
    if (GetLastError() == ERROR_INVALID_PARAMETER || GetLastError() == ERROR_NOT_SUPPORTED ||
        GetLastError() == ERROR_INVALID_FUNCTION)
      disposition_ex_refused.store(true, std::memory_order_relaxed);
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

bool remove_contents(HANDLE h, const std::wstring& folder, const std::wstring& own, int depth);

// Removes the entry at `path`, whose object name is `expected` (its
// folder's, and its own name) unless opening it followed a link.
bool remove_entry(const std::wstring& path, const std::wstring& expected, int depth) {
  Handle h(open_entry(path));
  if (!h.is_open()) return not_found(GetLastError());
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info)) return false;
  // Wine 8 opens what a Unix symbolic link points to, whatever the flags,
  // and reports it as a plain file or folder: deleting through that handle
  // would delete the target. Such an entry is left.
  const std::wstring own = object_name(h.get());
  if (own.empty() || !same_path(own, expected)) return false;
  const DWORD attributes = info.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (depth >= kMaxDepth || !remove_contents(h.get(), path, own, depth + 1)) return false;
  }
  return delete_held(h.get(), attributes);
}

bool remove_contents(HANDLE h, const std::wstring& folder, const std::wstring& own, int depth) {
  std::vector<std::wstring> names;
  if (!list_held(h, names)) return false;
  bool all = true;
  for (const std::wstring& name : names)
    if (!remove_entry(child(folder, name), child(own, name), depth)) all = false;
  return all;
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) noexcept {
  try {
    std::wstring full = long_path(path);
    while (full.ends_with(L'\\')) full.pop_back();
    const size_t slash = full.rfind(L'\\');
    if (full.empty() || slash == std::wstring::npos) return false;
    const std::wstring name = full.substr(slash + 1);
    if (name.empty() || name == L"." || name == L".." || name.ends_with(L':')) return false;
    // The folder holding it is reached as the caller named it, through any
    // links (they are the caller's); what the entry is, is checked against
    // that folder's own path.
    std::wstring parent = full.substr(0, slash);
    if (parent.ends_with(L':')) parent += L'\\';  // "\\?\C:\"
    const Handle folder(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.is_open()) return not_found(GetLastError());
    const std::wstring folder_name = object_name(folder.get());
    if (folder_name.empty()) return false;
    remove_entry(full, child(folder_name, name), 0);
    return nothing_at(full);
  } catch (...) {
    return false;  // no memory for the paths
  }
}

}  // namespace tovix::platform
