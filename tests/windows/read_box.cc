// read_box.exe TITLE [--press-ok]: waits up to 30 s for a message box
// titled TITLE (a shown top-level dialog, class "#32770", with an OK button)
// of any program, and writes what it shows to standard output in UTF-8: a
// line "icon" when it shows an icon, then its text. With --press-ok, then
// presses its OK button. Exits 1 when no such box comes. For the package
// tests under Wine, which look at the box of a program that cannot start
// from outside it.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "support/utf8_of_wide_windows.h"

namespace {

// The message box's text is the static control with this id.
constexpr int kMessageBoxText = 0xFFFF;

struct Search {
  const wchar_t* title;
  HWND found = nullptr;
};

BOOL CALLBACK look(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t name[64] = {};
  wchar_t title[256] = {};
  GetClassNameW(window, name, 64);
  GetWindowTextW(window, title, 256);
  if (IsWindowVisible(window) && std::wstring(name) == L"#32770" &&
      std::wstring(title) == search->title && GetDlgItem(window, IDOK) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK find_icon(HWND child, LPARAM data) {
  if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
    *reinterpret_cast<bool*>(data) = true;
  return TRUE;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 2;
  Search search{args[1]};
  for (int i = 0; i < 1500 && search.found == nullptr; ++i) {
    EnumWindows(look, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(20);
  }
  if (search.found == nullptr) return 1;
  bool icon = false;
  EnumChildWindows(search.found, find_icon, reinterpret_cast<LPARAM>(&icon));
  std::wstring text(4096, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(GetDlgItem(search.found, kMessageBoxText), WM_GETTEXT, text.size(),
                      reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(copied);
  const std::string out = (icon ? "icon\n" : "") + tovix::testing::utf8_of_wide(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (count > 2 && std::wstring(args[2]) == L"--press-ok")
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(search.found, IDOK)));
  LocalFree(args);
  return 0;
}
