// The error box shown when the program cannot start (see startup_error.h).
#include "app/startup_error.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/running_package.h"
#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "platform/process.h"

namespace tovix {

bool has_display() { return platform::display_available(); }

void exit_with_startup_error(const std::string& summary, const std::string& detail) {
  std::fprintf(stderr, "tovix: %s\ntovix: %s\n", summary.c_str(), detail.c_str());
  std::fflush(stderr);
  if (has_display()) {
    try {
      init_tcl_library(nullptr);
      Tcl_Interp* interp = create_tk_interp();
      eval_texts(interp, {"wm", "withdraw", "."});
      eval_words(interp, {to_tcl("tk_messageBox"), to_tcl("-icon"), to_tcl("error"),
                          to_tcl("-title"), to_tcl("Tovix"), to_tcl("-message"), to_tcl(summary),
                          to_tcl("-detail"), to_tcl(detail), to_tcl("-type"), to_tcl("ok")});
    } catch (const std::exception&) {
      // No box (Tk cannot start, or its libraries were not unpacked): the
      // message is on standard error already.
    }
  }
  remove_running_package();
  platform::end_process_now(1);
}

}  // namespace tovix
