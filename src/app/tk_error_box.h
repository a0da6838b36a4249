// The error box drawn with Tk alone (Linux): Tk's widgets are compiled into
// the program, its script libraries are not needed. The interpreter is made
// without Tcl_Init (which reads init.tcl) and Tk_Init finds a tkInit of our
// own in place of the one that reads tk.tcl; the few bindings the box needs
// (keys, the button's click, the window's close) are its own. So the box
// shows whatever the package holds: nothing, or damaged script libraries.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace tovix {

class TkErrorBox {
 public:
  // The box's widgets: the main window of its own interpreter holds them.
  static constexpr char kIcon[] = ".icon";
  static constexpr char kMessage[] = ".message";
  static constexpr char kDetail[] = ".detail";
  static constexpr char kOk[] = ".ok";

  // Makes the interpreter and shows the box titled "Tovix" in the middle of
  // the screen: the error icon, `message` in bold above `detail`, and the
  // button `ok`. Each text is a Tcl object of its own. Throws TclError when
  // Tk cannot start (no display opens).
  TkErrorBox(const std::string& message, const std::string& detail, const std::string& ok);
  ~TkErrorBox();
  TkErrorBox(const TkErrorBox&) = delete;
  TkErrorBox& operator=(const TkErrorBox&) = delete;

  Tcl_Interp* interp() const { return interp_; }
  // True once the user has closed the box (or its window went away).
  bool closed() const;
  // Handles events until the box is closed.
  void wait() const;

  // The texts the box shows, read back from its widgets (message, detail,
  // button), and the face its message is drawn in.
  std::vector<std::string> shown_texts() const;
  std::string font_family() const;

 private:
  static int close_command(ClientData self, Tcl_Interp*, int, Tcl_Obj* const*);
  void build(const std::string& message, const std::string& detail, const std::string& ok);

  Tcl_Interp* interp_;
  bool closed_ = false;
};

}  // namespace tovix
