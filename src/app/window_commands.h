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

// The client data of a command of the window: a share of `window`, given to
// Tcl_CreateObjCommand with `release_window_share` as its deletion callback.
ClientData new_window_share(const std::shared_ptr<ChatWindow>& window);
// The window a command's client data shares.
ChatWindow* window_of(ClientData share);
void release_window_share(ClientData share);

}  // namespace tovix
