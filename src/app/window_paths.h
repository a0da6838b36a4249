// The names by which the chat window's parts are known to Tcl: Tk path names,
// the input line's variable and commands, the transcript's tag, and the
// command a long line's link runs. The window builds its parts under these
// names; the probe, the benchmarks and the tests find them by the same names.
// (The Python scripts that drive the program from outside find its window by
// the title "Tovix" the window sets, kWindowTitle.)
#pragma once

#include <cstddef>
#include <string>

namespace tovix {

// The main window's title.
inline constexpr char kWindowTitle[] = "Tovix";

// The main window's parts.
inline constexpr char kChatFrame[] = ".chat_frame";  // holds the transcript and its scroll bar
inline constexpr char kChatArea[] = ".chat_frame.chat_area";
inline constexpr char kChatScrollbar[] = ".chat_frame.scrollbar";
inline constexpr char kInputEntry[] = ".input_entry";
// The Tk entry's own command. `.input_entry` is a command of ours in front of
// it that caps what `insert` adds and passes everything else on unchanged.
inline constexpr char kInputEntryWidget[] = "input_entry_widget";
// The notice under the input line; gridded only while it has something to say.
inline constexpr char kInputNotice[] = ".input_notice";
inline constexpr char kSendButton[] = ".send_button";
inline constexpr char kContextMenu[] = ".context_menu";
// The global Tcl variable behind the input line.
inline constexpr char kInputVar[] = "input_var";
// The transcript tag that hides the tail of a long line.
inline constexpr char kHiddenTailTag[] = "hidden_tail";

// The link label embedded after long line `link` (counted from 0 in
// transcript order), inside the transcript.
inline std::string link_label_path(size_t link) {
  return std::string(kChatArea) + ".more" + std::to_string(link);
}

// The viewer that shows one long transcript line whole.
inline constexpr char kFullTextWindow[] = ".full_text";
inline constexpr char kFullTextArea[] = ".full_text.text";
inline constexpr char kFullTextScrollbar[] = ".full_text.scrollbar";
inline constexpr char kFullTextBar[] = ".full_text.bar";  // the note and the copy button
inline constexpr char kFullTextNote[] = ".full_text.bar.note";
inline constexpr char kFullTextCopyButton[] = ".full_text.bar.copy";

// The Tcl commands the window adds: the Send button's and Return's; the input
// line's pop-up menu (x_root y_root); a link's, which opens the viewer on
// long line N (N); the viewer's copy button's.
inline constexpr char kSendCommand[] = "on_send";
inline constexpr char kContextMenuCommand[] = "show_context_menu";
inline constexpr char kShowFullTextCommand[] = "show_full_text";
inline constexpr char kCopyFullTextCommand[] = "copy_full_text";

}  // namespace tovix
