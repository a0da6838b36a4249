// The system's message box and pop-up menus on Windows (see
// native_dialogs.h), found among the windows of the calling thread: Tk opens
// both on the thread that runs the interpreter.
#include <windows.h>

#include <string>
#include <vector>

#include "app/tcl_text.h"
#include "native_dialogs.h"
#include "support/utf8_of_wide_windows.h"

namespace tovix {
namespace {

// The dialog and menu window classes of Windows.
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kMenuClass[] = L"#32768";
// The message box's text is the static control with this id.
constexpr int kMessageBoxText = 0xFFFF;

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_name(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The shown top-level windows of this thread of class `wanted`.
std::vector<HWND> thread_windows(const wchar_t* wanted) {
  struct Search {
    const wchar_t* wanted;
    std::vector<HWND> found;
  } search{wanted, {}};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (IsWindowVisible(window) && class_name(window) == s->wanted) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// True when one of `box`'s static controls shows the system's error icon,
// which MessageBox loads shared, so that its handle is the same everywhere.
bool shows_error_icon(HWND box) {
  struct Search {
    HICON error;
    bool found = false;
  } search{LoadIconW(nullptr, MAKEINTRESOURCEW(32513))};  // IDI_ERROR
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)) == s->error) {
          s->found = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

void MessageBoxAnswerer::look(ClientData data) {
  auto* self = static_cast<MessageBoxAnswerer*>(data);
  self->timer_ = Tcl_CreateTimerHandler(kLookEveryMs, look, self);
  for (HWND box : thread_windows(kDialogClass)) {
    HWND ok = GetDlgItem(box, IDOK);
    if (ok == nullptr) continue;
    SeenMessageBox seen;
    seen.title = testing::utf8_of_wide(window_text(box));
    HWND text = GetDlgItem(box, kMessageBoxText);
    if (text != nullptr) seen.message = testing::utf8_of_wide(window_text(text));
    seen.error_icon = shows_error_icon(box);
    self->last_ = std::move(seen);
    ++self->count_;
    // As a click on OK: the box ends its loop once this is handled.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    return;
  }
}

namespace {

struct MenuLook {
  PostedMenu posted;
  int ticks = 0;
};

// Runs inside the menu's modal loop: records the menu and ends the loop.
void look_at_menu(ClientData data) {
  auto* look = static_cast<MenuLook*>(data);
  const std::vector<HWND> menus = thread_windows(kMenuClass);
  if (menus.empty()) {
    // Not posted yet; after some two seconds, given up on.
    if (++look->ticks < 100) Tcl_CreateTimerHandler(20, look_at_menu, data);
    return;
  }
  RECT place{};
  GetWindowRect(menus.front(), &place);
  look->posted.shown = true;
  look->posted.x = place.left;
  look->posted.y = place.top;
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menus.front(), MN_GETHMENU, 0, 0));
  look->posted.entries = menu != nullptr ? GetMenuItemCount(menu) : -1;
  EndMenu();
}

}  // namespace

PostedMenu right_click_and_look(Tcl_Interp* interp, const std::string& widget,
                                const std::string& /*menu*/, int x_root, int y_root) {
  MenuLook look;
  Tcl_TimerToken timer = Tcl_CreateTimerHandler(20, look_at_menu, &look);
  // Returns once the menu is taken down (or was never posted).
  eval_texts(interp, {"event", "generate", widget, "<Button-3>", "-x", "20", "-y", "5", "-rootx",
                      std::to_string(x_root), "-rooty", std::to_string(y_root)});
  Tcl_DeleteTimerHandler(timer);
  eval_texts(interp, {"update"});
  return look.posted;
}

}  // namespace tovix
