// send_keys.exe TITLE TEXT...: brings the top-level window titled TITLE to
// the front, types each TEXT into it and presses Return after each. ASCII is
// typed on the keyboard's keys (Shift included); everything else as an
// input method hands over what it composed, one KEYEVENTF_UNICODE key per
// UTF-16 unit, which arrives as WM_CHAR. Exits 1 when no such window is
// found or the keys cannot be sent. For the window tests under Wine, where X
// key events carry Latin text only.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <vector>

namespace {

INPUT key(WORD virtual_key, WORD unit, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = unit;
  input.ki.dwFlags = flags;
  return input;
}

bool send(std::vector<INPUT>& inputs) {
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  inputs.clear();
  return sent > 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 2;
  HWND window = FindWindowW(nullptr, args[1]);
  if (window == nullptr) return 1;
  SetForegroundWindow(window);
  for (int i = 0; i < 100 && GetForegroundWindow() != window; ++i) Sleep(20);
  if (GetForegroundWindow() != window) return 1;
  for (int i = 2; i < count; ++i) {
    std::vector<INPUT> inputs;
    for (const wchar_t* unit = args[i]; *unit != L'\0'; ++unit) {
      const SHORT on_keyboard = *unit < 0x80 ? VkKeyScanW(*unit) : -1;
      if (on_keyboard != -1) {
        const WORD virtual_key = LOBYTE(on_keyboard);
        const bool shift = (HIBYTE(on_keyboard) & 1) != 0;
        if (shift) inputs.push_back(key(VK_SHIFT, 0, 0));
        inputs.push_back(key(virtual_key, 0, 0));
        inputs.push_back(key(virtual_key, 0, KEYEVENTF_KEYUP));
        if (shift) inputs.push_back(key(VK_SHIFT, 0, KEYEVENTF_KEYUP));
      } else {
        inputs.push_back(key(0, *unit, KEYEVENTF_UNICODE));
        inputs.push_back(key(0, *unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
      }
      // A key at a time, with a pause, as a person types.
      if (!send(inputs)) return 1;
      Sleep(20);
    }
    inputs.push_back(key(VK_RETURN, 0, 0));
    inputs.push_back(key(VK_RETURN, 0, KEYEVENTF_KEYUP));
    if (!send(inputs)) return 1;
    Sleep(20);
  }
  LocalFree(args);
  return 0;
}
