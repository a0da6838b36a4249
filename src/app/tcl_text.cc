// Conversions between standard UTF-8 and Tcl's internal strings, command
// evaluation with one object per word, and the error glue for callbacks.
#include "app/tcl_text.h"

#include <climits>
#include <vector>

#include "text/utf8.h"

namespace tovix {
namespace {

// Tcl's "utf-8" encoding, released when the holder goes out of scope.
class Utf8Encoding {
 public:
  Utf8Encoding() : encoding_(Tcl_GetEncoding(nullptr, "utf-8")) {
    // A throw here skips the destructor, so a null encoding is never released.
    if (encoding_ == nullptr) throw TclError("Tcl has no utf-8 encoding");
  }
  ~Utf8Encoding() { Tcl_FreeEncoding(encoding_); }
  // A copy would release the same encoding twice.
  Utf8Encoding(const Utf8Encoding&) = delete;
  Utf8Encoding& operator=(const Utf8Encoding&) = delete;
  Tcl_Encoding get() const { return encoding_; }

 private:
  Tcl_Encoding encoding_;
};

int tcl_length(std::string_view text) {
  // Tcl's calls here take the length as an int; a larger size would be cut down by the cast below.
  if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long for Tcl");
  return static_cast<int>(text.size());
}

// Evaluates `objv` as one command and releases objects nobody else holds.
// Returns Tcl's completion code; the result is the interpreter's.
int run_objects(Tcl_Interp* interp, const std::vector<Tcl_Obj*>& objv) {
  for (Tcl_Obj* word : objv) Tcl_IncrRefCount(word);
  const int code =
      Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : objv) Tcl_DecrRefCount(word);
  return code;
}

// `run_objects`, returning the result converted with `from_tcl`.
std::string eval_objects(Tcl_Interp* interp, const std::vector<Tcl_Obj*>& objv) {
  const int code = run_objects(interp, objv);
  std::string result = from_tcl(Tcl_GetObjResult(interp));
  if (code != TCL_OK) throw TclError(result);
  return result;
}

// One object per text, each converted with `to_tcl` (reference count 0).
std::vector<Tcl_Obj*> text_objects(std::initializer_list<std::string_view> words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (std::string_view word : words) {
    Tcl_Obj* obj = nullptr;
    try {
      obj = to_tcl(word);
    } catch (...) {
      // Free the words converted so far.
      for (Tcl_Obj* done : objv) Tcl_DecrRefCount((Tcl_IncrRefCount(done), done));
      throw;
    }
    objv.push_back(obj);
  }
  return objv;
}

}  // namespace

Tcl_Obj* to_tcl(std::string_view text) {
  // Declared outside the branch because `text` may point into it until the conversion below.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  Utf8Encoding utf8;
  Tcl_DString internal;
  // tcl_length may throw, but it runs before the call sets up `internal`, so nothing is left to
  // free.
  Tcl_ExternalToUtfDString(utf8.get(), text.data(), tcl_length(text), &internal);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&internal), Tcl_DStringLength(&internal));
  Tcl_DStringFree(&internal);
  return obj;
}

std::string from_tcl(Tcl_Obj* obj) {
  int length = 0;
  const char* internal = Tcl_GetStringFromObj(obj, &length);
  Utf8Encoding utf8;
  Tcl_DString external;
  Tcl_UtfToExternalDString(utf8.get(), internal, length, &external);
  // Built with the explicit length, so a NUL inside the text does not cut it short.
  std::string text(Tcl_DStringValue(&external), static_cast<size_t>(Tcl_DStringLength(&external)));
  Tcl_DStringFree(&external);
  if (!is_valid_utf8(text)) text = repair_utf8(text);
  return text;
}

std::string eval_words(Tcl_Interp* interp, std::initializer_list<Tcl_Obj*> words) {
  std::vector<Tcl_Obj*> objv(words);
  return eval_objects(interp, objv);
}

std::string eval_texts(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  return eval_objects(interp, text_objects(words));
}

std::string eval_internal(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  const int code = run_objects(interp, text_objects(words));
  if (code != TCL_OK) throw TclError(from_tcl(Tcl_GetObjResult(interp)));
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
  return std::string(bytes, static_cast<size_t>(length));
}

Tcl_Obj* text_list(std::initializer_list<std::string_view> items) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::string_view item : items) Tcl_ListObjAppendElement(nullptr, list, to_tcl(item));
  return list;
}

void set_error_result(Tcl_Interp* interp, const char* message) noexcept {
  try {
    Tcl_SetObjResult(interp, to_tcl(message));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  }
}

void report_background_error(Tcl_Interp* interp, const char* message) noexcept {
  set_error_result(interp, message);
  Tcl_BackgroundException(interp, TCL_ERROR);
}

}  // namespace tovix
