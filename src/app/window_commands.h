// The Tcl commands the window's widgets run (see window_commands.cc).
#pragma once

#include <tcl.h>

#include <memory>

#include "app/chat_window.h"

namespace tovix {

// Adds to `interp` the commands kSendCommand, kContextMenuCommand (x_root
// y_root), kShowFullTextCommand (link number) and kCopyFullTextCommand, each
// holding a share of `window` until it is deleted. A wrong number of words,
// a word that is no integer or a negative link number is a Tcl error, and
// so is any exception the window throws.
void add_window_commands(Tcl_Interp* interp, const std::shared_ptr<ChatWindow>& window);

}  // namespace tovix
