// Tcl library set-up and interpreter creation with Tk.
#include "app/tk_interp.h"

#include <tk.h>

#include <mutex>
#include <string>

#include "app/font_alias.h"
#include "app/tcl_text.h"

namespace tovix {

void init_tcl_library(const char* argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    Tcl_FindExecutable(argv0);
    // File names, environment and the display all speak UTF-8 here, even
    // when LANG names another encoding or none.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
  });
}

Tcl_Interp* create_tk_interp() {
  init_tcl_library(nullptr);
  // Without a fontconfig alias Tk would show Chinese in a Latin face.
  register_song_font_alias();
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::string message = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    throw TclError(message);
  }
  return interp;
}

}  // namespace tovix
