// The viewer of one long transcript line: the line shown whole, broken into
// display lines Tk lays out quickly, and copied to the clipboard without those
// breaks.
#include <string>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/utf16_units.h"
#include "app/window_paths.h"

namespace tovix {
namespace {

// `internal` (Tcl's internal form) with a line break after every `width`
// characters, a surrogate pair counting as one and never split; `chars`
// receives the number of characters.
std::string break_lines(const std::string& internal, size_t width, size_t& chars) {
  std::string out;
  out.reserve(internal.size() + internal.size() / width + 1);
  chars = 0;
  size_t in_line = 0;
  for (size_t pos = 0; pos < internal.size();) {
    Tcl_UniChar unit = 0;
    size_t length = static_cast<size_t>(Tcl_UtfToUniChar(internal.c_str() + pos, &unit));
    if (is_high_surrogate(unit) && pos + length < internal.size()) {
      Tcl_UniChar next = 0;
      const int next_length = Tcl_UtfToUniChar(internal.c_str() + pos + length, &next);
      if (is_low_surrogate(next)) length += static_cast<size_t>(next_length);
    }
    if (in_line == width) {
      out.push_back('\n');
      in_line = 0;
    }
    out.append(internal, pos, length);
    pos += length;
    ++in_line;
    ++chars;
  }
  return out;
}

}  // namespace

void ChatWindow::show_full_line(size_t link) {
  const LongLine& line = long_lines_.at(link);
  viewer_line_ = link;
  // A line of a million characters would take Tk minutes to lay out; lines of
  // kFullTextLineChars take milliseconds. The text stays in Tcl's internal
  // form throughout: converting a million characters there and back would
  // cost more than showing them.
  size_t chars = 0;
  const std::string shown = break_lines(
      eval_internal(interp_, {kChatArea, "get", line.from, line.to}), kFullTextLineChars, chars);

  if (eval_texts(interp_, {"winfo", "exists", kFullTextWindow}) == "1") {
    eval_texts(interp_, {"destroy", kFullTextWindow});
  }
  eval_texts(interp_, {"toplevel", kFullTextWindow});
  eval_texts(interp_,
             {"wm", "title", kFullTextWindow, "全文（共 " + std::to_string(chars) + " 个字）"});
  eval_texts(interp_, {"wm", "geometry", kFullTextWindow, "900x600"});
  eval_texts(interp_, {"frame", kFullTextBar});
  eval_texts(interp_, {"label", kFullTextNote, "-font", "note_font", "-text",
                       "每 " + std::to_string(kFullTextLineChars) +
                           " 个字换一行显示，复制时不含这些换行。"});
  eval_texts(interp_, {"button", kFullTextCopyButton, "-text", "复制全文", "-font", "button_font",
                       "-command", kCopyFullTextCommand});
  eval_texts(interp_,
             {"pack", kFullTextCopyButton, "-side", "right", "-padx", "15", "-pady", "10"});
  eval_texts(interp_, {"pack", kFullTextNote, "-side", "left", "-padx", "15"});
  eval_texts(interp_, {"pack", kFullTextBar, "-side", "bottom", "-fill", "x"});
  eval_texts(interp_, {"text", kFullTextArea, "-wrap", "char", "-font", "ui_font"});
  eval_texts(interp_, {"scrollbar", kFullTextScrollbar, "-orient", "vertical"});
  eval_words(interp_, {to_tcl(kFullTextArea), to_tcl("configure"), to_tcl("-yscrollcommand"),
                       text_list({kFullTextScrollbar, "set"})});
  eval_words(interp_, {to_tcl(kFullTextScrollbar), to_tcl("configure"), to_tcl("-command"),
                       text_list({kFullTextArea, "yview"})});
  eval_texts(interp_, {"pack", kFullTextScrollbar, "-side", "right", "-fill", "y"});
  eval_texts(interp_, {"pack", kFullTextArea, "-side", "left", "-fill", "both", "-expand", "1"});
  eval_words(interp_, {to_tcl(kFullTextArea), to_tcl("insert"), to_tcl("1.0"),
                       Tcl_NewStringObj(shown.data(), static_cast<int>(shown.size()))});
  eval_texts(interp_, {kFullTextArea, "configure", "-state", "disabled"});
  // Every line break in the viewer is one of ours: the line has none.
  viewer_selection_.drop_line_breaks = true;
  export_selection(kFullTextArea, viewer_selection_);
}

void ChatWindow::copy_full_line() {
  const LongLine& line = long_lines_.at(viewer_line_);
  const std::string text = eval_internal(interp_, {kChatArea, "get", line.from, line.to});
  eval_texts(interp_, {"clipboard", "clear"});
  eval_words(interp_, {to_tcl("clipboard"), to_tcl("append"), to_tcl("--"),
                       Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))});
}

}  // namespace tovix
