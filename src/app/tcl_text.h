// Text crossing the boundary between the program's UTF-8 strings and Tcl.
//
// Tcl keeps strings in its own internal form, which differs from standard
// UTF-8: U+0000 is stored as the two bytes C0 80, and with this Tcl build a
// character beyond the BMP (an emoji) is stored as a surrogate pair. Every
// text from the user or a knowledge file is therefore converted with Tcl's
// "utf-8" encoding on its way in and on its way out, so that NUL, emoji and
// Chinese all survive the round trip.
//
// Texts are always handed to Tcl as whole objects, one per command word
// (`eval_words`), never pasted into a script, so "[exit]", "$x", braces and
// backslashes stay literal text. All functions run on the interface thread.
//
// Also here: the glue for C++ code that Tcl calls back (commands, idle and
// event handlers), where no exception may cross Tcl's C frames.
#pragma once

#include <tcl.h>

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovix {

// A new Tcl string object (reference count 0) holding `text`. Invalid UTF-8
// is repaired first (U+FFFD per bad sequence). Throws std::length_error for a
// text longer than Tcl can hold.
Tcl_Obj* to_tcl(std::string_view text);

// The standard UTF-8 form of the string value of `obj`. Anything that does
// not come out as valid UTF-8 (a lone surrogate, say) is repaired.
std::string from_tcl(Tcl_Obj* obj);

// A failed Tcl command; the message is the interpreter's result.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Evaluates one command at global level whose words are `words`, each an
// object of its own. Takes ownership of objects with reference count 0.
// Returns the command's result; throws TclError when the command fails.
std::string eval_words(Tcl_Interp* interp, std::initializer_list<Tcl_Obj*> words);

// The same, every word being a text converted with `to_tcl`.
std::string eval_texts(Tcl_Interp* interp, std::initializer_list<std::string_view> words);

// The same, but the result comes back in Tcl's internal string form,
// unconverted: Tk's selection code wants that form, and a text going straight
// back into Tk (as Tcl_NewStringObj of the result) is spared two conversions.
// The error message of a TclError is converted as usual.
std::string eval_internal(Tcl_Interp* interp, std::initializer_list<std::string_view> words);

// A new Tcl list object (reference count 0) of `items`, each converted with
// `to_tcl`.
Tcl_Obj* text_list(std::initializer_list<std::string_view> items);

// Makes `message` the interpreter's result without letting an exception
// escape: for code where control returns to Tcl's C code.
void set_error_result(Tcl_Interp* interp, const char* message) noexcept;

// Reports `message` the way Tk reports a failed event handler (bgerror), for
// a failure in a callback that has no caller to return an error to.
void report_background_error(Tcl_Interp* interp, const char* message) noexcept;

// Runs `handler` for a Tcl command: TCL_OK when it returns, TCL_ERROR with the
// exception's message as the result when it throws.
template <typename Handler>
int run_handler(Tcl_Interp* interp, Handler&& handler) {
  try {
    handler();
    return TCL_OK;
  } catch (const std::exception& e) {
    set_error_result(interp, e.what());
    return TCL_ERROR;
  }
}

}  // namespace tovix
