// The two parts of the window that each system draws its own way, seen the
// same way on both: the modal message box (on X11 Tk's own dialog, on
// Windows the system's MessageBox) and the posted pop-up menu (on X11 a Tk
// window, on Windows a menu the system tracks in a modal loop of its own, so
// that posting it returns only once it is taken down). Both modal loops still
// run Tcl's timers, which is where these helpers look.
#pragma once

#include <tcl.h>

#include <string>

namespace tovix {

// What one message box showed.
struct SeenMessageBox {
  std::string title;
  std::string message;
  bool error_icon = false;
};

// Watches for message boxes of the interpreter's thread while it lives: each
// one is recorded and its OK button pressed, from a timer that runs inside
// the box's modal loop.
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(Tcl_Interp* interp);
  ~MessageBoxAnswerer();
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  int count() const { return count_; }
  // The last box seen (meaningful once count() > 0).
  const SeenMessageBox& last() const { return last_; }

 private:
  // How often the box is looked for.
  static constexpr int kLookEveryMs = 20;
  // Answers a box if one is shown, and looks again later (each system's own).
  static void look(ClientData self);

  Tcl_Interp* interp_;
  Tcl_TimerToken timer_ = nullptr;
  int count_ = 0;
  SeenMessageBox last_;
};

// What a posted pop-up menu showed.
struct PostedMenu {
  bool shown = false;
  int x = 0;  // its top left corner, on the screen
  int y = 0;
  int entries = 0;
};

// Clicks the right mouse button on `widget` at the screen position (x_root,
// y_root) as a generated event, looks at the pop-up menu `menu` the click
// posts, and takes the menu down again without choosing an entry.
PostedMenu right_click_and_look(Tcl_Interp* interp, const std::string& widget,
                                const std::string& menu, int x_root, int y_root);

}  // namespace tovix
