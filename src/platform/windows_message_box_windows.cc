// The system's message box (see windows_message_box.h).
#include <windows.h>

#include <string>

#include "platform/windows_message_box.h"

namespace tovix::platform {
namespace {

std::wstring to_utf16(const std::string& text) {
  // MultiByteToWideChar fails on a length of zero, so empty text returns early.
  if (text.empty()) return {};
  // Without a buffer this call only measures: "é!", three bytes, gives n = 2, no terminator
  // counted.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

bool show_error_message_box(const std::string& title, const std::string& text) {
  // Both temporary strings live until MessageBoxW returns, which gives 0 on failure.
  return MessageBoxW(nullptr, to_utf16(text).c_str(), to_utf16(title).c_str(),
                     MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL) != 0;
}

}  // namespace tovix::platform
