// Telling the user that the program cannot start.
#pragma once

#include <string>

namespace tovix {

// True when $DISPLAY names a display to open windows on.
bool has_display();

// Shows `summary` (for the user, in Chinese) with `detail` in an error box
// when a display is available, and always writes both to standard error;
// then removes the unpacked package's directory, if any, and ends the
// process with status 1.
[[noreturn]] void exit_with_startup_error(const std::string& summary, const std::string& detail);

}  // namespace tovix
