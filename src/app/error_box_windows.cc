// The error box on Windows: the system's own (see error_box.h).
#include "app/error_box.h"
#include "platform/windows_message_box.h"

namespace tovix {

bool show_error_box(const ErrorBoxText& text) {
  return platform::show_error_message_box("Tovix", text.summary + "\n\n" + text.detail);
}

}  // namespace tovix
