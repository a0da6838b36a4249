// The program's window loop.
#pragma once

#include "app/chat_window.h"

namespace tovix {

// Builds the chat window on `responder`, gives the input line the keyboard
// focus and runs Tk's event loop on the calling thread. When the window is
// closed the process ends at once with _exit(0): workers still answering are
// abandoned, and no destructor tears down the knowledge base under them. If
// Tk cannot start (no display), prints Tk's message to stderr and ends with
// status 1.
[[noreturn]] void main_gui(Responder responder);

}  // namespace tovix
