// The chat window: transcript, input line, Send button, context menu and
// error box, with the handlers that answer each question on its own thread.
//
// Threads: everything here runs on the interface thread (the thread that
// built the window and runs its Tcl event loop), except
// `handle_query_in_thread`, which runs on one detached worker per question.
// A worker calls the responder and posts its result back to the interface
// thread as a Tcl event (Tcl_ThreadQueueEvent + Tcl_ThreadAlert); it never
// touches Tcl or Tk itself.
//
// Ownership: the window state is shared by the interpreter and by every
// worker still running, so a worker that finishes after the interpreter is
// gone finds its state intact; its result is then dropped unseen.
//
// Long texts: Tk lays out a text line as a whole, and a line of a million
// characters keeps the interface thread busy for minutes. So a transcript
// line longer than kShownLineChars shows only its head; the rest stays in the
// transcript under an elided tag (`get` and copying still return it) and a
// link after the head opens the whole line in a viewer window. The input line
// re-measures its whole text on every redraw, which stops being cheap once
// its characters overflow the font's glyph cache, so it takes at most
// kInputLimitChars characters and says so when it drops some.
//
// Where each part lives: chat_window.cc the layout, sending and the window's
// life; transcript.cc appending; line_viewer.cc the viewer; input_line.cc the
// input line's cap; primary_selection.cc what a selection hands out;
// window_commands.cc the Tcl commands; worker_bridge.cc the worker's side.
// The names Tcl knows the parts by are in window_paths.h.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovix {

// Answers one stripped, non-empty query: one reply per segment, in order. May
// throw; it is called on worker threads, any number at once, so it must be
// safe to call concurrently.
using Responder = std::function<std::vector<std::string>(const std::string& query)>;

// The sizes below keep what Tk lays out at once within the glyph cache of the
// window's font (about 2,700 Chinese glyphs at this size): drawing 1,000
// glyphs never drawn before takes some 30 ms; past the cache, every redraw
// draws its glyphs afresh and costs hundreds of milliseconds.
//
// A transcript line (prefix included) longer than this many characters (code
// points) shows only its first kShownLineChars; the rest is elided.
inline constexpr size_t kShownLineChars = 1000;
// The most characters (code points) the input line holds: the entry lays out
// its whole text on every change and redraw, cursor blinks included.
inline constexpr size_t kInputLimitChars = 1000;
// The viewer breaks its copy of a line after every kFullTextLineChars
// characters, for display only: copying from it leaves those breaks out.
inline constexpr size_t kFullTextLineChars = 1000;
// Appended text goes into the transcript in steps of at most
// kInsertStepLines lines and kInsertStepBytes bytes of UTF-8 (a link counts as
// kLinkStepLines lines); Tk takes a few milliseconds for either. Steps after
// the first run as idle callbacks, so the window redraws and takes input
// between them.
inline constexpr size_t kInsertStepLines = 10000;
inline constexpr size_t kInsertStepBytes = 256 * 1024;
inline constexpr size_t kLinkStepLines = 100;

class ChatWindow : public std::enable_shared_from_this<ChatWindow> {
 public:
  // Use `build_chat_window`.
  ChatWindow(Tcl_Interp* interp, Responder responder);

  // Takes the input line's content, strips it and, unless it is empty,
  // appends it as a "You: " entry, empties the input line, hides the input
  // notice and starts a worker for it. Empty input leaves the input line
  // untouched.
  void on_send();

  // Appends prefix + text + two line breaks to the transcript, after every
  // entry appended before it, and scrolls to the end once the event loop is
  // idle (once for a burst of entries); the transcript is writable only
  // during insertion. Invalid UTF-8 in `text` is repaired. When
  // nothing is waiting, the first step is inserted before this returns; the
  // rest follows in idle steps. Each line longer than kShownLineChars gets
  // its tail elided and, once the tail is in, a link label embedded after
  // it; the label is a window, so it adds no character to what `get` or the
  // selection returns.
  void append_message(std::string_view prefix, std::string_view text);

  // True while appended text waits for an idle step.
  bool inserting() const { return !pending_.empty(); }

  // Worker thread: answers `query` and posts `update_ui` or `show_error`.
  static void handle_query_in_thread(std::shared_ptr<ChatWindow> window, std::string query);

  // Appends one "Bot: " entry per reply, in order.
  void update_ui(const std::vector<std::string>& replies);

  // Opens the modal error box for a failure described by `description`.
  void show_error(std::string_view description);

  // Builds the input line's pop-up menu (cut, copy, paste) and posts it at
  // the screen position (x_root, y_root).
  void show_context_menu(int x_root, int y_root);

  // Opens the viewer (replacing one already open) on long line `link`, the
  // number of the link clicked, counted from 0 in transcript order. It shows
  // the line without its "You: "/"Bot: " prefix, broken after every
  // kFullTextLineChars characters, and holds a button that copies the line.
  // Throws std::out_of_range for an unknown link.
  void show_full_line(size_t link);

  // Puts the whole of the line shown in the viewer on the clipboard.
  void copy_full_line();

  // The input line's `insert` runs through here: `inserted` is added as far
  // as the input line stays within kInputLimitChars (never splitting a
  // surrogate pair); when some of it is dropped, the notice says how much.
  // Returns the object to insert: `inserted` itself, or a new object
  // (reference count 0) holding its first part.
  Tcl_Obj* limit_input(Tcl_Obj* inserted);

  // True once the interpreter that holds the window has been deleted.
  bool closed() const { return closed_; }

  Tcl_Interp* interp() const { return interp_; }

 private:
  friend std::shared_ptr<ChatWindow> build_chat_window(Tcl_Interp* interp, Responder responder);

  // One insertion into the transcript, within one step's size.
  struct Piece {
    enum class Kind {
      kText,       // `text`: short lines, each with its line break
      kLineStart,  // a long line: `prefix`, then the shown head `text`
      kHidden,     // `text`: a part of a long line's elided tail
      kLink,       // the end of a long line: its link, for `hidden_chars`
    };
    Kind kind = Kind::kText;
    std::string prefix;
    std::string text;
    size_t hidden_chars = 0;
    size_t lines = 0;  // what the piece counts for against kInsertStepLines
    size_t bytes() const { return prefix.size() + text.size(); }
  };
  // A long line's content in the transcript, as "line.char" indices. The
  // transcript is only ever appended to, so they stay valid.
  struct LongLine {
    std::string from;
    std::string to;
  };
  // What the PRIMARY selection of one text widget hands out: the text under
  // every "sel" range, elided characters included, line breaks left out when
  // `drop_line_breaks`. Tk fetches it in chunks; `bytes` holds the text, in
  // Tcl's internal form, from the first chunk to the last.
  struct SelectionSource {
    Tcl_Interp* interp = nullptr;
    std::string widget;
    bool drop_line_breaks = false;
    std::string bytes;
  };

  void build();
  // Splits an entry into pieces and queues them.
  void queue_entry(std::string_view prefix, std::string_view text);
  void queue_long_line(std::string_view prefix, std::string_view content, size_t chars);
  // Inserts queued pieces up to one step's cost; schedules the next step if
  // some remain.
  void insert_step();
  void insert_piece(const Piece& piece);
  static void insert_step_when_idle(ClientData window);
  static void scroll_to_end_when_idle(ClientData window);
  // Makes `widget`'s PRIMARY selection come from `source`, as STRING and as
  // UTF8_STRING.
  void export_selection(const char* widget, SelectionSource& source);
  static int fetch_selection(ClientData source, int offset, char* buffer, int max_bytes);
  // Tcl deletion callback: marks the window closed, cancels a pending
  // insertion step and drops the interpreter's share of the window.
  static void on_interp_deleted(ClientData holder, Tcl_Interp* interp);

  Tcl_Interp* const interp_;
  const Tcl_ThreadId interface_thread_;
  const Responder responder_;
  bool closed_ = false;
  std::deque<Piece> pending_;
  bool step_scheduled_ = false;
  bool scroll_scheduled_ = false;
  LongLine open_line_;  // the long line being inserted
  std::vector<LongLine> long_lines_;
  size_t viewer_line_ = 0;  // the long line the viewer shows
  std::string text_background_;
  std::string font_family_;  // what the fonts name (see build)
  SelectionSource transcript_selection_;
  SelectionSource viewer_selection_;
};

// Builds the window in `interp`, which must have Tk loaded and must belong to
// the calling thread, and returns without entering the event loop. Registers
// the Tcl commands of window_commands.h and the input line's (input_line.h). Throws TclError if Tk
// refuses a setting.
std::shared_ptr<ChatWindow> build_chat_window(Tcl_Interp* interp, Responder responder);

}  // namespace tovix
