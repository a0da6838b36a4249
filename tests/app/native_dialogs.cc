// What the message box answerer does alike on both systems: it looks for
// the box on a timer of the interpreter's event loop (see native_dialogs.h;
// look() is each system's own).
#include "native_dialogs.h"

namespace tovix {

MessageBoxAnswerer::MessageBoxAnswerer(Tcl_Interp* interp) : interp_(interp) {
  timer_ = Tcl_CreateTimerHandler(kLookEveryMs, look, this);
}

MessageBoxAnswerer::~MessageBoxAnswerer() { Tcl_DeleteTimerHandler(timer_); }

}  // namespace tovix
