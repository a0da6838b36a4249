// The chat window on Tk's C API and its handlers.
#include "app/chat_window.h"

#include <tk.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "app/tcl_text.h"
#include "app/window_paths.h"
#include "platform/detached_thread.h"
#include "platform/font_alias.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

constexpr std::string_view kUserPrefix = "You: ";
constexpr std::string_view kBotPrefix = "Bot: ";
constexpr std::string_view kErrorTitle = "错误";
constexpr std::string_view kErrorIntro = "处理问题时发生错误：\n";
constexpr std::string_view kFontFamily = "新宋体";
constexpr std::string_view kLinkColor = "#1a56db";
constexpr std::string_view kNoticeColor = "#b3261e";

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

int show_full_text_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int link = 0;
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "link");
    return TCL_ERROR;
  }
  if (Tcl_GetIntFromObj(interp, objv[1], &link) != TCL_OK) return TCL_ERROR;
  if (link < 0) {
    set_error_result(interp, "no such link");
    return TCL_ERROR;
  }
  return run_handler(interp, [=] { window_of(data)->show_full_line(static_cast<size_t>(link)); });
}

int copy_full_text_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  return run_handler(interp, [data] { window_of(data)->copy_full_line(); });
}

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

// Evaluates a command of our own words and returns its result in Tcl's
// internal string form, unconverted: Tk's selection code wants that form,
// and a text going straight back into Tk is spared two conversions.
std::string eval_internal(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  std::vector<Tcl_Obj*> objv;
  for (std::string_view word : words) {
    objv.push_back(to_tcl(word));
    Tcl_IncrRefCount(objv.back());
  }
  const int code =
      Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : objv) Tcl_DecrRefCount(word);
  if (code != TCL_OK) throw TclError(from_tcl(Tcl_GetObjResult(interp)));
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
  return std::string(bytes, static_cast<size_t>(length));
}

// Splits a Tcl list of plain words (text indices) at its spaces.
std::vector<std::string> split_words(std::string_view list) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) words.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Byte length of the first `count` code points of valid UTF-8 `text` (all of
// it when it has fewer).
size_t prefix_bytes(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t k = 0; k < count && pos < text.size(); ++k) next_code_point(text, pos);
  return pos;
}

bool is_high_surrogate(Tcl_UniChar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(Tcl_UniChar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Characters (code points) in Tcl's UTF-16 units: a surrogate pair is one.
size_t count_characters(const Tcl_UniChar* units, size_t length) {
  size_t count = 0;
  for (size_t k = 0; k < length; ++k) {
    if (is_high_surrogate(units[k]) && k + 1 < length && is_low_surrogate(units[k + 1])) ++k;
    ++count;
  }
  return count;
}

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

// "……（还有 N 个字，点击显示全部）"
std::string link_text(size_t hidden_chars) {
  return "……（还有 " + std::to_string(hidden_chars) + " 个字，点击显示全部）";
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
  // "新宋体", unless the system lacks it and a stand-in was added for it
  // that fontconfig does not apply by itself (Windows).
  font_family_ = platform::resolved_font_family(std::string(kFontFamily));
  const std::string& family = font_family_;

  // root
  eval_texts(ip, {"wm", "title", ".", "Tovix"});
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

void ChatWindow::append_message(std::string_view prefix, std::string_view text) {
  const bool idle = pending_.empty();
  queue_entry(prefix, text);
  if (idle) insert_step();  // otherwise a step is already scheduled
}

void ChatWindow::queue_entry(std::string_view prefix, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  Piece run;  // short lines gathered for one insertion
  auto add_line = [&](std::string_view line) {
    if (run.lines + 1 > kInsertStepLines || run.bytes() + line.size() + 1 > kInsertStepBytes) {
      pending_.push_back(std::exchange(run, Piece()));
    }
    run.text.append(line).push_back('\n');
    ++run.lines;
  };
  const size_t prefix_chars = count_code_points(prefix);
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view content = text.substr(start, end - start);
    const std::string_view line_prefix = first ? prefix : std::string_view();
    const size_t chars = (first ? prefix_chars : 0) + count_code_points(content);
    if (chars <= kShownLineChars) {
      std::string line(line_prefix);
      add_line(line.append(content));
    } else {
      if (run.lines > 0) pending_.push_back(std::exchange(run, Piece()));
      queue_long_line(line_prefix, content, chars);
      add_line("");  // the long line's own break
    }
    if (last) break;
    start = end + 1;
  }
  add_line("");  // the blank line that ends every entry
  pending_.push_back(std::move(run));
}

void ChatWindow::queue_long_line(std::string_view prefix, std::string_view content, size_t chars) {
  Piece start;
  start.kind = Piece::Kind::kLineStart;
  start.prefix = prefix;
  const size_t shown = kShownLineChars - std::min(kShownLineChars, count_code_points(prefix));
  size_t cut = prefix_bytes(content, shown);
  start.text = content.substr(0, cut);
  start.lines = 1;
  pending_.push_back(std::move(start));
  // The tail in parts of at most kInsertStepBytes, cut between characters.
  while (cut < content.size()) {
    size_t end = std::min(content.size(), cut + kInsertStepBytes);
    while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) --end;
    Piece hidden;
    hidden.kind = Piece::Kind::kHidden;
    hidden.text = content.substr(cut, end - cut);
    pending_.push_back(std::move(hidden));
    cut = end;
  }
  Piece link;
  link.kind = Piece::Kind::kLink;
  link.hidden_chars = chars - kShownLineChars;
  link.lines = kLinkStepLines;
  pending_.push_back(std::move(link));
}

void ChatWindow::insert_step() {
  // Scrolling lays out the lines at the end, which costs more than the
  // insertion itself (a few milliseconds under Windows' GDI): it is done once
  // the loop is idle, for however many entries came meanwhile. Asked for
  // before the text goes in, it comes before the transcript's redrawing,
  // which the insertion asks for, so that the transcript is drawn once.
  if (!scroll_scheduled_) {
    Tcl_DoWhenIdle(scroll_to_end_when_idle, this);
    scroll_scheduled_ = true;
  }
  eval_texts(interp_, {kChatArea, "configure", "-state", "normal"});
  try {
    size_t lines = 0;
    size_t bytes = 0;
    do {
      // Taken off the queue first, so that a piece Tk refuses is not retried.
      const Piece piece = std::move(pending_.front());
      pending_.pop_front();
      lines += piece.lines;
      bytes += piece.bytes();
      insert_piece(piece);
    } while (!pending_.empty() && lines + pending_.front().lines <= kInsertStepLines &&
             bytes + pending_.front().bytes() <= kInsertStepBytes);
  } catch (...) {
    eval_texts(interp_, {kChatArea, "configure", "-state", "disabled"});
    if (!pending_.empty() && !step_scheduled_) {
      Tcl_DoWhenIdle(insert_step_when_idle, this);
      step_scheduled_ = true;
    }
    throw;
  }
  eval_texts(interp_, {kChatArea, "configure", "-state", "disabled"});
  if (!pending_.empty() && !step_scheduled_) {
    Tcl_DoWhenIdle(insert_step_when_idle, this);
    step_scheduled_ = true;
  }
}

void ChatWindow::scroll_to_end_when_idle(ClientData data) {
  auto* window = static_cast<ChatWindow*>(data);
  window->scroll_scheduled_ = false;
  if (window->closed_) return;
  try {
    eval_texts(window->interp_, {kChatArea, "see", "end"});
  } catch (const std::exception& e) {
    set_error_result(window->interp_, e.what());
    Tcl_BackgroundException(window->interp_, TCL_ERROR);
  }
}

void ChatWindow::insert_step_when_idle(ClientData data) {
  auto* window = static_cast<ChatWindow*>(data);
  window->step_scheduled_ = false;
  if (window->closed_ || window->pending_.empty()) return;
  try {
    window->insert_step();
  } catch (const std::exception& e) {
    set_error_result(window->interp_, e.what());
    Tcl_BackgroundException(window->interp_, TCL_ERROR);
  }
}

void ChatWindow::insert_piece(const Piece& piece) {
  // Insertions go to "end-1c", before the transcript's final line break, and
  // not to "end": Tk turns "end" into byte 1,000,000 of the last line, which
  // is not its end once the line is longer. And every insertion names its
  // tags (none, mostly): text inserted without a tag list would take the
  // hidden tail's tag from its neighbours.
  switch (piece.kind) {
    case Piece::Kind::kText:
      eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.text, ""});
      break;
    case Piece::Kind::kLineStart:
      if (!piece.prefix.empty()) {
        eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.prefix, ""});
      }
      open_line_.from = eval_texts(interp_, {kChatArea, "index", "end-1c"});
      eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.text, ""});
      break;
    case Piece::Kind::kHidden:
      eval_texts(interp_, {kChatArea, "insert", "end-1c", piece.text, kHiddenTailTag});
      break;
    case Piece::Kind::kLink: {
      open_line_.to = eval_texts(interp_, {kChatArea, "index", "end-1c"});
      // The link is a label embedded as a window: it is no character of the
      // transcript, so neither `get` nor the selection ever holds its text.
      const std::string number = std::to_string(long_lines_.size());
      const std::string label = link_label_path(long_lines_.size());
      eval_texts(interp_, {"label", label, "-text", link_text(piece.hidden_chars), "-font",
                           "link_font", "-foreground", kLinkColor, "-background", text_background_,
                           "-cursor", "hand2", "-borderwidth", "0", "-padx", "0", "-pady", "0"});
      eval_texts(interp_, {"bind", label, "<Button-1>", "show_full_text " + number});
      eval_texts(interp_,
                 {kChatArea, "window", "create", "end-1c", "-window", label, "-align", "baseline"});
      long_lines_.push_back(std::exchange(open_line_, LongLine()));
      break;
    }
  }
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
  const std::string window = kFullTextWindow;
  const std::string bar = window + ".bar";
  const std::string scrollbar = window + ".scrollbar";
  eval_texts(interp_, {"toplevel", window});
  eval_texts(interp_, {"wm", "title", window, "全文（共 " + std::to_string(chars) + " 个字）"});
  eval_texts(interp_, {"wm", "geometry", window, "900x600"});
  eval_texts(interp_, {"frame", bar});
  eval_texts(interp_, {"label", bar + ".note", "-font", "note_font", "-text",
                       "每 " + std::to_string(kFullTextLineChars) +
                           " 个字换一行显示，复制时不含这些换行。"});
  eval_texts(interp_, {"button", kFullTextCopyButton, "-text", "复制全文", "-font", "button_font",
                       "-command", "copy_full_text"});
  eval_texts(interp_,
             {"pack", kFullTextCopyButton, "-side", "right", "-padx", "15", "-pady", "10"});
  eval_texts(interp_, {"pack", bar + ".note", "-side", "left", "-padx", "15"});
  eval_texts(interp_, {"pack", bar, "-side", "bottom", "-fill", "x"});
  eval_texts(interp_, {"text", kFullTextArea, "-wrap", "char", "-font", "ui_font"});
  eval_texts(interp_, {"scrollbar", scrollbar, "-orient", "vertical"});
  eval_words(interp_, {to_tcl(kFullTextArea), to_tcl("configure"), to_tcl("-yscrollcommand"),
                       text_list({scrollbar, "set"})});
  eval_words(interp_, {to_tcl(scrollbar), to_tcl("configure"), to_tcl("-command"),
                       text_list({kFullTextArea, "yview"})});
  eval_texts(interp_, {"pack", scrollbar, "-side", "right", "-fill", "y"});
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

void ChatWindow::export_selection(const char* widget, SelectionSource& source) {
  Tk_Window window = Tk_NameToWindow(interp_, widget, Tk_MainWindow(interp_));
  if (window == nullptr) throw TclError(from_tcl(Tcl_GetObjResult(interp_)));
  source.interp = interp_;
  source.widget = widget;
  source.bytes.clear();
  const Atom primary = Tk_InternAtom(window, "PRIMARY");
  const Atom string = Tk_InternAtom(window, "STRING");
  const Atom utf8 = Tk_InternAtom(window, "UTF8_STRING");
  // Both replace the widget's own handlers; UTF8_STRING has to be named, as
  // Tk keeps an existing one when a STRING handler is added.
  Tk_CreateSelHandler(window, primary, string, fetch_selection, &source, string);
  Tk_CreateSelHandler(window, primary, utf8, fetch_selection, &source, utf8);
}

int ChatWindow::fetch_selection(ClientData data, int offset, char* buffer, int max_bytes) {
  auto& source = *static_cast<SelectionSource*>(data);
  if (offset == 0) {
    // A new request: gather the text. The interpreter's result belongs to
    // whatever command is running, so it is kept aside meanwhile.
    Tcl_InterpState state = Tcl_SaveInterpState(source.interp, TCL_OK);
    try {
      std::string bytes;
      const std::vector<std::string> ranges =
          split_words(eval_internal(source.interp, {source.widget, "tag", "ranges", "sel"}));
      for (size_t k = 0; k + 1 < ranges.size(); k += 2) {
        bytes += eval_internal(source.interp, {source.widget, "get", ranges[k], ranges[k + 1]});
      }
      if (source.drop_line_breaks) std::erase(bytes, '\n');
      source.bytes = std::move(bytes);
    } catch (const std::exception&) {
      Tcl_RestoreInterpState(source.interp, state);
      source.bytes.clear();
      return -1;
    }
    Tcl_RestoreInterpState(source.interp, state);
  }
  const size_t from = std::min(static_cast<size_t>(std::max(offset, 0)), source.bytes.size());
  const size_t count = std::min(static_cast<size_t>(max_bytes), source.bytes.size() - from);
  std::memcpy(buffer, source.bytes.data() + from, count);
  buffer[count] = '\0';
  if (count < static_cast<size_t>(max_bytes)) {
    source.bytes.clear();  // the last chunk
    source.bytes.shrink_to_fit();
  }
  return static_cast<int>(count);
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
  Tcl_CreateObjCommand(interp, "on_send", on_send_command, new std::shared_ptr<ChatWindow>(window),
                       release_window_share);
  Tcl_CreateObjCommand(interp, "show_context_menu", show_context_menu_command,
                       new std::shared_ptr<ChatWindow>(window), release_window_share);
  Tcl_CreateObjCommand(interp, "show_full_text", show_full_text_command,
                       new std::shared_ptr<ChatWindow>(window), release_window_share);
  Tcl_CreateObjCommand(interp, "copy_full_text", copy_full_text_command,
                       new std::shared_ptr<ChatWindow>(window), release_window_share);
  window->build();
  // The input line's command goes in front of the entry's own.
  eval_texts(interp, {"rename", kInputEntry, kInputEntryWidget});
  Tcl_CreateObjCommand(interp, kInputEntry, input_entry_command,
                       new std::shared_ptr<ChatWindow>(window), release_window_share);
  return window;
}

}  // namespace tovix
