// The program's window loop.
#pragma once

#include <functional>

#include "app/chat_window.h"

namespace tovix {

// Builds the chat window on `responder`, gives the input line the keyboard
// focus and runs Tk's event loop on the calling thread. When the window is
// closed the process ends at once with status 0 (platform::end_process_now):
// workers still answering are abandoned, and no destructor tears down the
// knowledge base under them; the unpacked package's directory, if any, is
// removed first. If
// Tk cannot start (no display), prints Tk's message to stderr and ends with
// status 1. `before_loop`, when given, runs on the built window just before
// the loop starts (a caller that drives the window, such as a test, uses it).
[[noreturn]] void main_gui(Responder responder,
                           const std::function<void(Tcl_Interp*)>& before_loop = nullptr);

}  // namespace tovix
