// Telling the user that the program cannot start (see startup_error.h).
#include "app/startup_error.h"

#include <cstdio>

#include "app/error_box.h"
#include "app/running_package.h"
#include "platform/process.h"

namespace tovix {

bool has_display() { return platform::display_available(); }

void exit_with_startup_error(const StartupMessage& message, const std::string& detail) {
  std::fprintf(stderr, "tovix: %s\ntovix: %s\n", message.chinese, detail.c_str());
  std::fflush(stderr);
  // Without a box (no display, or it cannot be opened) the message is on
  // standard error already.
  if (has_display()) (void)show_error_box({message.chinese, message.english, detail});
  remove_running_package();
  platform::end_process_now(1);
}

}  // namespace tovix
