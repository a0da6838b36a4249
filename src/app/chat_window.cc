// The chat window on Tk's C API and its handlers.
#include "app/chat_window.h"

#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "app/tcl_text.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

constexpr std::string_view kUserPrefix = "You: ";
constexpr std::string_view kBotPrefix = "Bot: ";
constexpr std::string_view kErrorTitle = "错误";
constexpr std::string_view kErrorIntro = "处理问题时发生错误：\n";
constexpr std::string_view kFontFamily = "新宋体";

// What a worker hands back to the interface thread.
struct WorkerResult {
  std::shared_ptr<ChatWindow> window;
  bool failed = false;
  std::vector<std::string> replies;  // when !failed
  std::string error;                 // when failed
};

// A Tcl event carrying one worker result. Tcl frees the event with ckfree
// after it has run, so it is allocated with ckalloc and holds only a pointer.
struct PostedResult {
  Tcl_Event header;  // must come first
  WorkerResult* result;
};

// Makes `message` the interpreter's result without letting an exception
// escape: this runs where control returns to Tcl's C code.
void set_error_result(Tcl_Interp* interp, const char* message) noexcept {
  try {
    Tcl_SetObjResult(interp, to_tcl(message));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  }
}

// Runs a posted result on the interface thread, like a zero-delay timer.
int run_posted_result(Tcl_Event* event, int flags) {
  if ((flags & TCL_TIMER_EVENTS) == 0) return 0;  // not now; Tcl keeps it queued
  std::unique_ptr<WorkerResult> result(
      std::exchange(reinterpret_cast<PostedResult*>(event)->result, nullptr));
  if (result == nullptr || result->window->closed()) return 1;
  ChatWindow& window = *result->window;
  try {
    if (result->failed) {
      window.show_error(result->error);
    } else {
      window.update_ui(result->replies);
    }
  } catch (const std::exception& e) {
    // A Tk failure while showing the result: report it the way Tk reports
    // failed event handlers.
    set_error_result(window.interp(), e.what());
    Tcl_BackgroundException(window.interp(), TCL_ERROR);
  }
  return 1;
}

// Queues `result` on the interface thread and wakes its event loop.
void post_to_interface_thread(Tcl_ThreadId thread, std::unique_ptr<WorkerResult> result) {
  auto* event = reinterpret_cast<PostedResult*>(ckalloc(sizeof(PostedResult)));
  event->header.proc = run_posted_result;
  event->header.nextPtr = nullptr;
  event->result = result.release();
  Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(thread);
}

// Runs a handler from a Tcl command, turning C++ exceptions into Tcl errors
// so that none crosses Tcl's C frames.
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

// Command client data: a share of the window, released with the command.
ChatWindow* window_of(ClientData data) {
  return static_cast<std::shared_ptr<ChatWindow>*>(data)->get();
}
void release_window_share(ClientData data) {
  delete static_cast<std::shared_ptr<ChatWindow>*>(data);
}

int on_send_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  return run_handler(interp, [data] { window_of(data)->on_send(); });
}

int show_context_menu_command(ClientData data, Tcl_Interp* interp, int objc,
                              Tcl_Obj* const objv[]) {
  int x_root = 0;
  int y_root = 0;
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "x_root y_root");
    return TCL_ERROR;
  }
  if (Tcl_GetIntFromObj(interp, objv[1], &x_root) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[2], &y_root) != TCL_OK) {
    return TCL_ERROR;
  }
  return run_handler(interp, [=] { window_of(data)->show_context_menu(x_root, y_root); });
}

// A Tcl list of texts, each converted with to_tcl.
Tcl_Obj* text_list(std::initializer_list<std::string_view> items) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::string_view item : items) Tcl_ListObjAppendElement(nullptr, list, to_tcl(item));
  return list;
}

}  // namespace

ChatWindow::ChatWindow(Tcl_Interp* interp, Responder responder)
    : interp_(interp),
      interface_thread_(Tcl_GetCurrentThread()),
      responder_(std::move(responder)) {}

void ChatWindow::build() {
  Tcl_Interp* ip = interp_;
  const std::string family(kFontFamily);

  // root
  eval_texts(ip, {"wm", "title", ".", "Tovix"});
  eval_texts(ip, {"wm", "geometry", ".", "1000x720"});

  // Named fonts.
  eval_texts(ip, {"font", "create", "ui_font", "-family", family, "-size", "14"});
  eval_texts(ip, {"font", "create", "input_font", "-family", family, "-size", "14"});
  eval_texts(
      ip, {"font", "create", "button_font", "-family", family, "-size", "14", "-weight", "bold"});

  // The transcript: a text widget with a vertical scroll bar along its right
  // edge, both in a frame that takes the transcript's grid cell.
  eval_texts(ip, {"frame", kChatFrame});
  eval_texts(ip, {"text", kChatArea, "-wrap", "word", "-font", "ui_font", "-state", "disabled"});
  eval_texts(ip, {"scrollbar", kChatScrollbar, "-orient", "vertical"});
  eval_words(ip, {to_tcl(kChatArea), to_tcl("configure"), to_tcl("-yscrollcommand"),
                  text_list({kChatScrollbar, "set"})});
  eval_words(ip, {to_tcl(kChatScrollbar), to_tcl("configure"), to_tcl("-command"),
                  text_list({kChatArea, "yview"})});
  eval_texts(ip, {"pack", kChatScrollbar, "-side", "right", "-fill", "y"});
  eval_texts(ip, {"pack", kChatArea, "-side", "left", "-fill", "both", "-expand", "1"});
  eval_texts(ip, {"grid", kChatFrame, "-row", "0", "-column", "0", "-columnspan", "2", "-padx",
                  "15", "-pady", "15", "-sticky", "nsew"});

  // The input line and its variable.
  eval_texts(ip, {"set", kInputVar, ""});
  eval_texts(ip, {"entry", kInputEntry, "-font", "input_font", "-textvariable", kInputVar});
  eval_texts(ip, {"grid", kInputEntry, "-row", "1", "-column", "0", "-padx", "15", "-pady", "0 15",
                  "-sticky", "ew"});

  // The Send button.
  eval_texts(ip, {"button", kSendButton, "-text", "发送", "-width", "12", "-font", "button_font",
                  "-command", "on_send"});
  eval_texts(ip, {"grid", kSendButton, "-row", "1", "-column", "1", "-padx", "15", "-pady", "0 15",
                  "-sticky", "ew"});

  // The transcript takes all extra height, the input line all extra width.
  eval_texts(ip, {"grid", "rowconfigure", ".", "0", "-weight", "1"});
  eval_texts(ip, {"grid", "rowconfigure", ".", "1", "-weight", "0"});
  eval_texts(ip, {"grid", "columnconfigure", ".", "0", "-weight", "1"});
  eval_texts(ip, {"grid", "columnconfigure", ".", "1", "-weight", "0"});

  eval_texts(ip, {"bind", kInputEntry, "<Return>", "on_send"});
  eval_texts(ip, {"bind", kInputEntry, "<Button-3>", "show_context_menu %X %Y"});
  eval_texts(ip, {"focus", kInputEntry});
}

void ChatWindow::on_send() {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, kInputVar, nullptr, TCL_GLOBAL_ONLY);
  const std::string input = value != nullptr ? from_tcl(value) : std::string();
  std::string query(strip(input));
  if (query.empty()) return;  // the input line keeps what it holds
  append_message(kUserPrefix, query);
  eval_texts(interp_, {"set", kInputVar, ""});
  try {
    std::thread(handle_query_in_thread, shared_from_this(), std::move(query)).detach();
  } catch (const std::system_error& e) {
    // No thread could be started: the question cannot be answered.
    show_error(e.what());
  }
}

void ChatWindow::append_message(std::string_view prefix, std::string_view text) {
  std::string entry;
  entry.reserve(prefix.size() + text.size() + 2);
  entry.append(prefix).append(text).append("\n\n");
  eval_texts(interp_, {kChatArea, "configure", "-state", "normal"});
  try {
    eval_texts(interp_, {kChatArea, "insert", "end", entry});
    eval_texts(interp_, {kChatArea, "see", "end"});
  } catch (...) {
    eval_texts(interp_, {kChatArea, "configure", "-state", "disabled"});
    throw;
  }
  eval_texts(interp_, {kChatArea, "configure", "-state", "disabled"});
}

// The worker owns its query and its share of the window for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void ChatWindow::handle_query_in_thread(std::shared_ptr<ChatWindow> window, std::string query) {
  // Allocated before the answering, which is what may exhaust memory.
  auto result = std::make_unique<WorkerResult>();
  try {
    result->replies = window->responder_(query);
  } catch (const std::exception& e) {
    result->failed = true;
    try {
      result->error = e.what();
    } catch (const std::bad_alloc&) {
      result->error = "std::bad_alloc";  // fits the string's own buffer
    }
  } catch (...) {
    result->failed = true;
    result->error = "未知错误";
  }
  const Tcl_ThreadId thread = window->interface_thread_;
  result->window = std::move(window);
  post_to_interface_thread(thread, std::move(result));
}

void ChatWindow::update_ui(const std::vector<std::string>& replies) {
  for (const std::string& reply : replies) append_message(kBotPrefix, reply);
}

void ChatWindow::show_error(std::string_view description) {
  std::string message(kErrorIntro);
  message.append(description);
  eval_texts(interp_, {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", kErrorTitle,
                       "-message", message});
}

void ChatWindow::show_context_menu(int x_root, int y_root) {
  if (eval_texts(interp_, {"winfo", "exists", kContextMenu}) == "1") {
    eval_texts(interp_, {"destroy", kContextMenu});
  }
  eval_words(interp_, {to_tcl("menu"), to_tcl(kContextMenu), to_tcl("-tearoff"), to_tcl("0"),
                       to_tcl("-font"), text_list({kFontFamily, "12"})});
  const std::pair<std::string_view, std::string_view> items[] = {
      {"剪切", "<<Cut>>"}, {"复制", "<<Copy>>"}, {"粘贴", "<<Paste>>"}};
  for (const auto& [label, virtual_event] : items) {
    eval_words(interp_, {to_tcl(kContextMenu), to_tcl("add"), to_tcl("command"), to_tcl("-label"),
                         to_tcl(label), to_tcl("-command"),
                         text_list({"event", "generate", kInputEntry, virtual_event})});
  }
  eval_texts(interp_, {"tk_popup", kContextMenu, std::to_string(x_root), std::to_string(y_root)});
}

void ChatWindow::on_interp_deleted(ClientData holder, Tcl_Interp*) {
  auto* window = static_cast<std::shared_ptr<ChatWindow>*>(holder);
  (*window)->closed_ = true;
  delete window;
}

std::shared_ptr<ChatWindow> build_chat_window(Tcl_Interp* interp, Responder responder) {
  auto window = std::make_shared<ChatWindow>(interp, std::move(responder));
  // The interpreter and each command hold a share of the window.
  Tcl_CallWhenDeleted(interp, ChatWindow::on_interp_deleted,
                      new std::shared_ptr<ChatWindow>(window));
  Tcl_CreateObjCommand(interp, "on_send", on_send_command, new std::shared_ptr<ChatWindow>(window),
                       release_window_share);
  Tcl_CreateObjCommand(interp, "show_context_menu", show_context_menu_command,
                       new std::shared_ptr<ChatWindow>(window), release_window_share);
  window->build();
  return window;
}

}  // namespace tovix
