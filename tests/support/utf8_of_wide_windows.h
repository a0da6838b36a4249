// Windows' UTF-16 text in UTF-8, for the Windows test programs that read
// what a window shows.
#pragma once

#include <windows.h>

#include <string>

namespace tovix::testing {

inline std::string utf8_of_wide(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace tovix::testing
