// Links for the removal tests, Windows side (see links.h).
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "links.h"

namespace tovix::testing {
namespace {

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The host's name of a Windows path, under Wine.
std::wstring unix_name(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  const auto get = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(found));
  if (get == nullptr) return {};
  char* name = get(std::filesystem::absolute(path).c_str());
  if (name == nullptr) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), n);
  HeapFree(GetProcessHeap(), 0, name);
  return wide;
}

// Runs a program of the host (Wine starts Unix programs too) until
// `done` holds. Wine may report such a program ended before it has.
bool run_on_host(const wchar_t* program, std::wstring command_line,
                 const std::function<bool()>& done) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, 10'000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int waited = 0; !done() && waited < 10'000; waited += 10) Sleep(10);
  return done();
}

bool host_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  return run_on_host(L"Z:\\bin\\ln",
                     L"ln -s -- \"" + unix_name(target) + L"\" \"" + unix_name(link) + L"\"",
                     [&] { return present(link); });
}

// A junction: an empty folder whose reparse point names the target.
bool junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const auto bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // REPARSE_DATA_BUFFER's mount point form: tag, length, reserved, then the
  // substitute name's offset and length, the print name's (empty), the names.
  std::vector<char> buffer(8 + 8 + bytes + 2 * sizeof(wchar_t), 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD data_length = static_cast<WORD>(buffer.size() - 8);
  const WORD fields[4] = {0, bytes, static_cast<WORD>(bytes + sizeof(wchar_t)), 0};
  std::memcpy(buffer.data(), &tag, 4);
  std::memcpy(buffer.data() + 4, &data_length, 2);
  std::memcpy(buffer.data() + 8, fields, sizeof fields);
  std::memcpy(buffer.data() + 16, substitute.data(), bytes);
  DWORD returned = 0;
  const bool made =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                      nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

}  // namespace

bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  return under_wine() ? host_link(link, target) : junction(link, target);
}

bool make_file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (under_wine()) return host_link(link, target);
  // Needs the developer mode or the right to make symbolic links.
  return CreateSymbolicLinkW(link.c_str(), std::filesystem::absolute(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         present(link);
}

bool present(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void remove_link(const std::filesystem::path& link) {
  if (!present(link)) return;
  if (under_wine()) {
    run_on_host(L"Z:\\bin\\rm", L"rm -f -- \"" + unix_name(link) + L"\"",
                [&] { return !present(link); });
  } else {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      RemoveDirectoryW(link.c_str());
    else
      DeleteFileW(link.c_str());
  }
}

bool links_removable() { return !under_wine(); }

}  // namespace tovix::testing
