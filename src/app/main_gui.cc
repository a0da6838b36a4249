// Runs the chat window until it is closed, then ends the process.
#include "app/main_gui.h"

#include <tk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "app/tk_interp.h"

namespace tovix {

void main_gui(Responder responder, const std::function<void(Tcl_Interp*)>& before_loop) {
  try {
    Tcl_Interp* interp = create_tk_interp();
    build_chat_window(interp, std::move(responder));
    if (before_loop) before_loop(interp);
    Tk_MainLoop();  // returns once the main window is destroyed
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovix: %s\n", e.what());
    std::fflush(stderr);
    _exit(1);
  }
  _exit(0);
}

}  // namespace tovix
