// Asking a top-level window to close, from another process.
#pragma once

namespace tovix {

// Sends `window` what a window manager sends when the user clicks its close
// button (WM_PROTOCOLS / WM_DELETE_WINDOW). False if no display opens.
bool request_window_close(unsigned long window);

}  // namespace tovix
