// Files on Windows: wide calls on long paths, shared for writing and
// deleting (see file.h).
#include <windows.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/windows_path.h"

namespace tovix::platform {
namespace {

HANDLE handle_of(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Anything without the directory attribute passes; pipes and consoles are ruled out separately, by
// GetFileType in regular_file_size().
bool regular(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

File File::open_for_reading(const std::filesystem::path& path) noexcept {
  try {
    const std::wstring name = long_path(path);
    if (name.empty()) return File();
    // Sharing all three kinds of access lets other programs write, rename or delete the file while
    // it is open here.
    HANDLE h = CreateFileW(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return File();
    return adopt(reinterpret_cast<intptr_t>(h));
  } catch (...) {
    return File();
  }
}

File File::create_for_writing(const std::filesystem::path& path, bool) noexcept {
  try {
    const std::wstring name = long_path(path);
    if (name.empty()) return File();
    // CREATE_ALWAYS empties a file that already exists. Sharing only reads makes a second open for
    // writing fail while this handle lives.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return File();
    return adopt(reinterpret_cast<intptr_t>(h));
  } catch (...) {
    // An exception sets no Windows error, so one is set here for last_system_error() to report.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return File();
  }
}

std::optional<uint64_t> File::regular_file_size() const noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!is_open() || GetFileType(handle_of(handle_)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle_of(handle_), &info) || !regular(info))
    return std::nullopt;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
  return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// True only when all `length` bytes arrived; after a failure the front of `out` may already be
// overwritten. A length of 0 succeeds without a read.
bool File::read_at(uint64_t offset, char* out, uint64_t length) const noexcept {
  uint64_t done = 0;
  while (done < length) {
    // ReadFile takes at most 4 GB - 1 at a time; 1 GB steps keep it simple.
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(length - done, uint64_t{1} << 30));
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 5 GB (0x140000000) gives Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), out + done, want, &got, &at)) {
      // Clearing the error makes last_system_error() return an empty code, which tells a file that
      // ended early from a read that failed.
      if (GetLastError() == ERROR_HANDLE_EOF) SetLastError(0);  // the file ended early
      return false;
    }
    // Without this check a read that succeeds with no bytes would repeat forever.
    if (got == 0) {
      SetLastError(0);
      return false;
    }
    done += got;
  }
  return true;
}

namespace {

// Writes all `length` bytes at `offset`, or at the file's position when
// `offset` is null.
bool write_all(HANDLE h, const uint64_t* offset, const char* bytes, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(length - done, uint64_t{1} << 30));
    OVERLAPPED at{};
    if (offset != nullptr) {
      at.Offset = static_cast<DWORD>(*offset + done);
      at.OffsetHigh = static_cast<DWORD>((*offset + done) >> 32);
    }
    DWORD put = 0;
    // Without an OVERLAPPED, each WriteFile starts where the last one stopped, so the steps join
    // up. A write of 0 bytes counts as failure, or the loop would never end.
    if (!WriteFile(h, bytes + done, want, &put, offset != nullptr ? &at : nullptr) || put == 0)
      return false;
    done += put;
  }
  return true;
}

}  // namespace

bool File::write_at(uint64_t offset, const char* bytes, uint64_t length) const noexcept {
  return write_all(handle_of(handle_), &offset, bytes, length);
}

bool File::append(const char* bytes, uint64_t length) const noexcept {
  return write_all(handle_of(handle_), nullptr, bytes, length);
}

bool File::sync() const noexcept { return FlushFileBuffers(handle_of(handle_)) != 0; }

void File::close() noexcept {
  if (handle_ != kNone) CloseHandle(handle_of(handle_));
  // Forgetting the handle makes a second close() do nothing, rather than close a number Windows
  // may have reused.
  handle_ = kNone;
}

std::error_code last_system_error() noexcept {
  // Call this right after the failure: later Windows calls on the thread may replace the value.
  const DWORD error = GetLastError();
  return error == 0 ? std::error_code()
                    : std::error_code(static_cast<int>(error), std::system_category());
}

bool is_directory(const std::filesystem::path& path) noexcept {
  try {
    const std::wstring name = long_path(path);
    if (name.empty()) return false;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be excluded
    // explicitly.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } catch (...) {
    return false;
  }
}

std::optional<uint64_t> regular_file_size(const std::filesystem::path& path) noexcept {
  return File::open_for_reading(path).regular_file_size();
}

}  // namespace tovix::platform
