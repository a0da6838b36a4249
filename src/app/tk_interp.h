// Starting Tcl and Tk for the window.
#pragma once

#include <tcl.h>

namespace tovix {

// Prepares the Tcl library once per process: Tcl_FindExecutable, then the
// system encoding set to utf-8 whatever LANG says. Safe to call again.
void init_tcl_library(const char* argv0);

// Registers the font alias, then creates an interpreter on the calling
// thread with Tcl and Tk initialised; "." exists afterwards. When the program
// runs from a package, Tcl and Tk use the script libraries it carries, and
// its CJK face is added first if no installed font covers Chinese. Throws
// TclError (for example when no display can be opened).
Tcl_Interp* create_tk_interp();

}  // namespace tovix
