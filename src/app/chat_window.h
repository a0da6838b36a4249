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
#pragma once

#include <tcl.h>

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

// Tk path names of the window's parts.
inline constexpr char kChatFrame[] = ".chat_frame";  // holds the transcript and its scroll bar
inline constexpr char kChatArea[] = ".chat_frame.chat_area";
inline constexpr char kChatScrollbar[] = ".chat_frame.scrollbar";
inline constexpr char kInputEntry[] = ".input_entry";
inline constexpr char kSendButton[] = ".send_button";
inline constexpr char kContextMenu[] = ".context_menu";
// The global Tcl variable behind the input line.
inline constexpr char kInputVar[] = "input_var";

class ChatWindow : public std::enable_shared_from_this<ChatWindow> {
 public:
  // Use `build_chat_window`.
  ChatWindow(Tcl_Interp* interp, Responder responder);

  // Takes the input line's content, strips it and, unless it is empty,
  // appends it as a "You: " entry, empties the input line and starts a
  // worker for it. Empty input leaves the input line untouched.
  void on_send();

  // Appends prefix + text + two line breaks to the transcript and scrolls to
  // the end; the transcript is writable only during the insertion.
  void append_message(std::string_view prefix, std::string_view text);

  // Worker thread: answers `query` and posts `update_ui` or `show_error`.
  static void handle_query_in_thread(std::shared_ptr<ChatWindow> window, std::string query);

  // Appends one "Bot: " entry per reply, in order.
  void update_ui(const std::vector<std::string>& replies);

  // Opens the modal error box for a failure described by `description`.
  void show_error(std::string_view description);

  // Builds the input line's pop-up menu (cut, copy, paste) and posts it at
  // the screen position (x_root, y_root).
  void show_context_menu(int x_root, int y_root);

  // True once the interpreter that holds the window has been deleted.
  bool closed() const { return closed_; }

  Tcl_Interp* interp() const { return interp_; }

 private:
  friend std::shared_ptr<ChatWindow> build_chat_window(Tcl_Interp* interp, Responder responder);

  void build();
  // Tcl deletion callback: marks the window closed and drops the
  // interpreter's share of it.
  static void on_interp_deleted(ClientData holder, Tcl_Interp* interp);

  Tcl_Interp* const interp_;
  const Tcl_ThreadId interface_thread_;
  const Responder responder_;
  bool closed_ = false;
};

// Builds the window in `interp`, which must have Tk loaded and must belong to
// the calling thread, and returns without entering the event loop. Registers
// the Tcl commands `on_send` and `show_context_menu`. Throws TclError if Tk
// refuses a setting.
std::shared_ptr<ChatWindow> build_chat_window(Tcl_Interp* interp, Responder responder);

}  // namespace tovix
