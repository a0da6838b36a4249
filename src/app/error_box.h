// The box that tells the user the program cannot start. It needs nothing
// from the package the program runs from: a package cut short or damaged may
// hold none of its script libraries, or damaged ones.
//
// Linux: drawn with Tk in an interpreter of its own that loads none of Tcl's
// or Tk's script libraries (tk_error_box.h), all of it linked into the
// program. Windows: the system's MessageBoxW.
#pragma once

#include <string>

namespace tovix {

struct ErrorBoxText {
  std::string summary;          // for the user, in Chinese
  std::string english_summary;  // the same, for a desktop without Chinese fonts (Linux)
  std::string detail;           // what went wrong, as the program found it
};

// Shows `text` in an error box titled "Tovix" with one OK button and returns
// once the user has closed it (OK, Return, Escape or the window's close
// button). False, at once, when no box could be shown (no display opens).
// Call on the thread that runs the interface, if there is one.
[[nodiscard]] bool show_error_box(const ErrorBoxText& text);

}  // namespace tovix
