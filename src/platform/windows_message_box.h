// The system's message box (Windows only): user32 draws it, so it needs
// nothing but the system, for the one thing that must be shown when nothing
// else can be, that the program cannot start.
#pragma once

#include <string>

namespace tovix::platform {

// Shows `text` in a message box titled `title` (both UTF-8; a bad sequence
// shows as U+FFFD) with the error icon and one OK button, brought to the
// front, and returns once it is closed. False when it cannot be shown.
bool show_error_message_box(const std::string& title, const std::string& text);

}  // namespace tovix::platform
