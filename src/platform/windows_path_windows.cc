// Long-form Windows paths (see windows_path.h).
#include <windows.h>

#include "platform/windows_path.h"

namespace tovix::platform {

std::wstring long_path(const std::filesystem::path& path) {
  std::wstring given = path.native();
  if (given.starts_with(L"\\\\?\\")) return given;
  for (wchar_t& c : given)
    if (c == L'/') c = L'\\';
  // GetFullPathNameW resolves "." and ".." and the current drive and folder.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace tovix::platform
