// Runs the chat window until it is closed, then ends the process.
#include "app/main_gui.h"

#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/running_package.h"
#include "app/tk_interp.h"
#include "platform/process.h"

namespace tovix {
namespace {

// Every way out of the window ends here: the process ends at once, whatever
// its workers are doing, with no destructors or atexit handlers run, so the
// package's directory is removed first, by hand, and so is a copy of its
// knowledge still being written.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  stop_keeping_knowledge();
  remove_running_package();
  platform::end_process_now(status);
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
