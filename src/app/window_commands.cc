// The Tcl commands the window's widgets run (Send, the context menu, a long
// line's link, the viewer's copy button): each checks its words and calls
// the window, turning a C++ exception into a Tcl error.
#include "app/window_commands.h"

#include <memory>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/window_paths.h"

namespace tovix {
namespace {

// Tcl counts the command's own name in `objc`, so 1 means it was called without arguments. `data`
// is the share that `add_window_commands` registered, and `window_of` unwraps it.
int on_send_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  return run_handler(interp, [data] { window_of(data)->on_send(); });
}

int show_context_menu_command(ClientData data, Tcl_Interp* interp, int objc,
                              Tcl_Obj* const objv[]) {
  int x_root = 0;
  int y_root = 0;
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "x_root y_root");
    return TCL_ERROR;
  }
  // On a word that is no integer, Tcl_GetIntFromObj has already left its message in `interp`, so
  // returning TCL_ERROR is enough.
  if (Tcl_GetIntFromObj(interp, objv[1], &x_root) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[2], &y_root) != TCL_OK) {
    return TCL_ERROR;
  }
  return run_handler(interp, [=] { window_of(data)->show_context_menu(x_root, y_root); });
}

// The click binding made in `insert_piece` runs this with the link's index in `long_lines_`: for
// the third long line the script is "show_full_text 2", so `objc` is 2 and `objv[1]` holds 2.
int show_full_text_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int link = 0;
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "link");
    return TCL_ERROR;
  }
  if (Tcl_GetIntFromObj(interp, objv[1], &link) != TCL_OK) return TCL_ERROR;
  // Checked before the cast to size_t, which would turn -1 into a huge index. A number that is too
  // large is passed on to `show_full_line`.
  if (link < 0) {
    set_error_result(interp, "no such link");
    return TCL_ERROR;
  }
  return run_handler(interp, [=] { window_of(data)->show_full_line(static_cast<size_t>(link)); });
}

int copy_full_text_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  return run_handler(interp, [data] { window_of(data)->copy_full_line(); });
}

}  // namespace

// Client data is a bare pointer, so the shared_ptr itself goes on the heap; its count keeps the
// window alive until `release_window_share` deletes it.
ClientData new_window_share(const std::shared_ptr<ChatWindow>& window) {
  return new std::shared_ptr<ChatWindow>(window);
}

// The pointer is borrowed: it adds no reference and is good only while some share lives.
ChatWindow* window_of(ClientData share) {
  return static_cast<std::shared_ptr<ChatWindow>*>(share)->get();
}

void release_window_share(ClientData share) {
  delete static_cast<std::shared_ptr<ChatWindow>*>(share);
}

// Each command gets a share of its own because Tcl runs the deletion callback once per command; a
// single share given to all four would be deleted four times.
void add_window_commands(Tcl_Interp* interp, const std::shared_ptr<ChatWindow>& window) {
  Tcl_CreateObjCommand(interp, kSendCommand, on_send_command, new_window_share(window),
                       release_window_share);
  Tcl_CreateObjCommand(interp, kContextMenuCommand, show_context_menu_command,
                       new_window_share(window), release_window_share);
  Tcl_CreateObjCommand(interp, kShowFullTextCommand, show_full_text_command,
                       new_window_share(window), release_window_share);
  Tcl_CreateObjCommand(interp, kCopyFullTextCommand, copy_full_text_command,
                       new_window_share(window), release_window_share);
}

}  // namespace tovix
