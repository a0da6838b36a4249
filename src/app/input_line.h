// The input line's command (see input_line.cc).
#pragma once

#include <tcl.h>

#include <memory>

#include "app/chat_window.h"

namespace tovix {

// Renames the Tk entry kInputEntry to kInputEntryWidget and puts a command of
// that name in front of it, holding a share of `window`: every call passes on
// to the entry unchanged, except that the text of an `insert` (abbreviated
// too) first goes through `window->limit_input`. Throws TclError when the
// entry cannot be renamed.
void wrap_input_entry(Tcl_Interp* interp, const std::shared_ptr<ChatWindow>& window);

}  // namespace tovix
