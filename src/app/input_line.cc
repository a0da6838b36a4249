// The input line's cap: a command in front of the Tk entry's own that cuts
// what `insert` adds to what the input line has room for, and says so in the
// notice under it.
#include "app/input_line.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/utf16_units.h"
#include "app/window_commands.h"
#include "app/window_paths.h"
#include "text/utf8.h"

namespace tovix {
namespace {

// True when `word` names the entry's `insert` subcommand, which Tk also
// accepts abbreviated to any unique prefix ("ins" at the shortest).
bool is_insert_subcommand(Tcl_Obj* word) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(word, &length);
  return length >= 3 && std::string_view("insert").starts_with(std::string_view(text, length));
}

// The input line's command: passes every call on to the Tk entry, with the
// text of an `insert` cut to what the input line has room for.
int input_entry_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::vector<Tcl_Obj*> words(objv, objv + objc);
  if (objc == 4 && is_insert_subcommand(objv[1])) {
    try {
      words[3] = window_of(data)->limit_input(objv[3]);
    } catch (const std::exception& e) {
      set_error_result(interp, e.what());
      return TCL_ERROR;
    }
  }
  words[0] = Tcl_NewStringObj(kInputEntryWidget, -1);
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  const int code = Tcl_EvalObjv(interp, objc, words.data(), 0);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  return code;
}

}  // namespace

Tcl_Obj* ChatWindow::limit_input(Tcl_Obj* inserted) {
  const size_t present = count_code_points(eval_texts(interp_, {kInputEntryWidget, "get"}));
  const size_t room = kInputLimitChars - std::min(kInputLimitChars, present);
  int length = 0;
  const Tcl_UniChar* units = Tcl_GetUnicodeFromObj(inserted, &length);
  const size_t unit_count = static_cast<size_t>(length);
  // The units that fit, stopping before a surrogate pair rather than in it.
  size_t kept_units = 0;
  size_t kept = 0;
  while (kept_units < unit_count && kept < room) {
    const bool pair = is_high_surrogate(units[kept_units]) && kept_units + 1 < unit_count &&
                      is_low_surrogate(units[kept_units + 1]);
    kept_units += pair ? 2 : 1;
    ++kept;
  }
  if (kept_units == unit_count) return inserted;
  const size_t typed = kept + count_characters(units + kept_units, unit_count - kept_units);
  const std::string limit = std::to_string(kInputLimitChars);
  const std::string notice =
      kept == 0 ? "输入框最多容纳 " + limit + " 个字，已经满了：刚才输入的 " +
                      std::to_string(typed) + " 个字没有放进去。"
                : "输入框最多容纳 " + limit + " 个字：刚才输入的 " + std::to_string(typed) +
                      " 个字只放进了前 " + std::to_string(kept) + " 个，其余 " +
                      std::to_string(typed - kept) + " 个没有放进去。";
  eval_texts(interp_, {kInputNotice, "configure", "-text", notice});
  eval_texts(interp_, {"grid", kInputNotice, "-row", "2", "-column", "0", "-columnspan", "2",
                       "-padx", "15", "-pady", "0 10", "-sticky", "w"});
  // Read again: the commands above may have moved the units.
  return Tcl_NewUnicodeObj(Tcl_GetUnicode(inserted), static_cast<int>(kept_units));
}

void wrap_input_entry(Tcl_Interp* interp, const std::shared_ptr<ChatWindow>& window) {
  eval_texts(interp, {"rename", kInputEntry, kInputEntryWidget});
  Tcl_CreateObjCommand(interp, kInputEntry, input_entry_command, new_window_share(window),
                       release_window_share);
}

}  // namespace tovix
