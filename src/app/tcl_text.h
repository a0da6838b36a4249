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
#pragma once

#include <tcl.h>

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

}  // namespace tovix
