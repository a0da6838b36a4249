// The chat window's layout and its life: the widgets built, a question sent
// to a worker, replies and errors shown, the context menu, and the window's
// end with its interpreter. The other parts live in transcript.cc,
// line_viewer.cc, primary_selection.cc, input_line.cc, window_commands.cc and
// worker_bridge.cc.
#include "app/chat_window.h"

#include <exception>
#include <utility>

#include "app/input_line.h"
#include "app/tcl_text.h"
#include "app/window_commands.h"
#include "app/window_paths.h"
#include "platform/detached_thread.h"
#include "platform/font_alias.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

constexpr std::string_view kUserPrefix = "You: ";
constexpr std::string_view kBotPrefix = "Bot: ";
constexpr std::string_view kErrorTitle = "错误";
constexpr std::string_view kErrorIntro = "处理问题时发生错误：\n";
constexpr std::string_view kFontFamily = "新宋体";
constexpr std::string_view kNoticeColor = "#b3261e";

}  // namespace

ChatWindow::ChatWindow(Tcl_Interp* interp, Responder responder)
    : interp_(interp),
      interface_thread_(Tcl_GetCurrentThread()),
      responder_(std::move(responder)) {}

void ChatWindow::build() {
  Tcl_Interp* ip = interp_;
  // "新宋体", unless the system lacks it and a stand-in was added for it
  // that fontconfig does not apply by itself (Windows).
  font_family_ = platform::resolved_font_family(std::string(kFontFamily));
  const std::string& family = font_family_;

  // root
  eval_texts(ip, {"wm", "title", ".", kWindowTitle});
  eval_texts(ip, {"wm", "geometry", ".", "1000x720"});

  // Named fonts.
  eval_texts(ip, {"font", "create", "ui_font", "-family", family, "-size", "14"});
  eval_texts(ip, {"font", "create", "input_font", "-family", family, "-size", "14"});
  eval_texts(
      ip, {"font", "create", "button_font", "-family", family, "-size", "14", "-weight", "bold"});
  eval_texts(ip, {"font", "create", "note_font", "-family", family, "-size", "12"});
  eval_texts(ip,
             {"font", "create", "link_font", "-family", family, "-size", "12", "-underline", "1"});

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
  // The hidden tails of long lines, and a PRIMARY selection that includes
  // them (Tk's own leaves elided text out).
  eval_texts(ip, {kChatArea, "tag", "configure", kHiddenTailTag, "-elide", "1"});
  text_background_ = eval_texts(ip, {kChatArea, "cget", "-background"});
  export_selection(kChatArea, transcript_selection_);

  // The input line and its variable.
  eval_texts(ip, {"set", kInputVar, ""});
  eval_texts(ip, {"entry", kInputEntry, "-font", "input_font", "-textvariable", kInputVar});
  eval_texts(ip, {"grid", kInputEntry, "-row", "1", "-column", "0", "-padx", "15", "-pady", "0 15",
                  "-sticky", "ew"});
  // The notice under it, gridded when limit_input drops text.
  eval_texts(ip, {"label", kInputNotice, "-font", "note_font", "-foreground", kNoticeColor,
                  "-anchor", "w", "-justify", "left"});

  // The Send button.
  eval_texts(ip, {"button", kSendButton, "-text", "发送", "-width", "12", "-font", "button_font",
                  "-command", kSendCommand});
  eval_texts(ip, {"grid", kSendButton, "-row", "1", "-column", "1", "-padx", "15", "-pady", "0 15",
                  "-sticky", "ew"});

  // The transcript takes all extra height, the input line all extra width.
  eval_texts(ip, {"grid", "rowconfigure", ".", "0", "-weight", "1"});
  eval_texts(ip, {"grid", "rowconfigure", ".", "1", "-weight", "0"});
  eval_texts(ip, {"grid", "columnconfigure", ".", "0", "-weight", "1"});
  eval_texts(ip, {"grid", "columnconfigure", ".", "1", "-weight", "0"});

  eval_texts(ip, {"bind", kInputEntry, "<Return>", kSendCommand});
  eval_texts(ip, {"bind", kInputEntry, "<Button-3>", std::string(kContextMenuCommand) + " %X %Y"});
  eval_texts(ip, {"focus", kInputEntry});
}

void ChatWindow::on_send() {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, kInputVar, nullptr, TCL_GLOBAL_ONLY);
  const std::string input = value != nullptr ? from_tcl(value) : std::string();
  std::string query(strip(input));
  if (query.empty()) return;  // the input line keeps what it holds
  append_message(kUserPrefix, query);
  eval_texts(interp_, {"set", kInputVar, ""});
  eval_texts(interp_, {"grid", "remove", kInputNotice});  // it spoke of the text just sent
  try {
    platform::start_detached_thread(
        [window = shared_from_this(), query = std::move(query)]() mutable {
          handle_query_in_thread(std::move(window), std::move(query));
        });
  } catch (const std::exception& e) {
    // No thread could be started: the question cannot be answered.
    show_error(e.what());
  }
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
                       to_tcl("-font"), text_list({font_family_, "12"})});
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
  if ((*window)->step_scheduled_) Tcl_CancelIdleCall(insert_step_when_idle, window->get());
  if ((*window)->scroll_scheduled_) Tcl_CancelIdleCall(scroll_to_end_when_idle, window->get());
  delete window;
}

std::shared_ptr<ChatWindow> build_chat_window(Tcl_Interp* interp, Responder responder) {
  auto window = std::make_shared<ChatWindow>(interp, std::move(responder));
  // The interpreter and each command hold a share of the window.
  Tcl_CallWhenDeleted(interp, ChatWindow::on_interp_deleted,
                      new std::shared_ptr<ChatWindow>(window));
  add_window_commands(interp, window);
  window->build();
  // The input line's command goes in front of the entry's own.
  wrap_input_entry(interp, window);
  return window;
}

}  // namespace tovix
