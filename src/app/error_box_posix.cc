// The error box on Linux: drawn with Tk alone (see error_box.h).
#include <exception>

#include "app/error_box.h"
#include "app/probe.h"
#include "app/tk_error_box.h"
#include "platform/font_alias.h"

namespace tovix {

bool show_error_box(const ErrorBoxText& text) {
  try {
    // A desktop without any font that covers Chinese (the package's face
    // among them, when it was added) would show the Chinese as boxes.
    const bool chinese = platform::chinese_font_installed();
    const TkErrorBox box(chinese ? text.summary : text.english_summary, text.detail,
                         chinese ? "确定" : "OK");
    probe_error_box(box.font_family(), box.shown_texts());
    box.wait();
    return true;
  } catch (const std::exception&) {
    return false;  // Tk cannot start: no display opens
  }
}

}  // namespace tovix
