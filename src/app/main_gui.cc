// Runs the chat window until it is closed, then ends the process.
#include "app/main_gui.h"

#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/running_package.h"
#include "app/tk_interp.h"

namespace tovix {
namespace {

// Every way out of the window ends here: _Exit skips destructors and atexit
// handlers, so the package's directory is removed first, by hand.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  remove_running_package();
  std::_Exit(status);
}

}  // namespace

void main_gui(Responder responder, const std::function<void(Tcl_Interp*)>& before_loop) {
  try {
    Tcl_Interp* interp = create_tk_interp();
    build_chat_window(interp, std::move(responder));
    if (before_loop) before_loop(interp);
    Tk_MainLoop();  // returns once the main window is destroyed
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovix: %s\n", e.what());
    end_process(1);
  }
  end_process(0);
}

}  // namespace tovix
