// The error box drawn with Tk alone, needing no script library (see
// tk_error_box.h).
#include <tk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/tcl_text.h"
#include "app/tk_error_box.h"
#include "app/tk_interp.h"
#include "platform/font_alias.h"

namespace tovix {
namespace {

// The family the chat window asks for: fontconfig resolves it to a Song
// face through the alias (font_alias.h).
constexpr char kFontFamily[] = "新宋体";
// Texts wider than this (in pixels) are broken into lines.
constexpr char kWrapLength[] = "560";
constexpr char kCloseCommand[] = "tovix_close_box";

}  // namespace

TkErrorBox::TkErrorBox(const std::string& message, const std::string& detail,
                       const std::string& ok) {
  init_tcl_library(nullptr);
  // Without the alias, Chinese would come out in a Latin face's boxes.
  platform::register_song_font_alias();
  interp_ = Tcl_CreateInterp();
  try {
    // Tk_Init runs tkInit, which would look for tk.tcl, unless one is
    // defined already: this one needs nothing.
    eval_texts(interp_, {"proc", "tkInit", "", ""});
    if (Tk_Init(interp_) != TCL_OK) throw TclError(Tcl_GetStringResult(interp_));
    // Tk's `send` lets any client of the same X display run scripts here.
    eval_texts(interp_, {"rename", "send", ""});
    // Tk's bindings call this (tk.tcl defines it) when the first event
    // comes from a display.
    eval_texts(interp_, {"proc", "::tk::ScreenChanged", "args", ""});
    Tcl_CreateObjCommand(interp_, kCloseCommand, close_command, this, nullptr);
    build(message, detail, ok);
  } catch (...) {
    Tcl_DeleteInterp(interp_);
    throw;
  }
}

TkErrorBox::~TkErrorBox() { Tcl_DeleteInterp(interp_); }

int TkErrorBox::close_command(ClientData self, Tcl_Interp* /*interp*/, int /*objc*/,
                              Tcl_Obj* const* /*objv*/) {
  static_cast<TkErrorBox*>(self)->closed_ = true;
  return TCL_OK;
}

void TkErrorBox::build(const std::string& message, const std::string& detail,
                       const std::string& ok) {
  Tcl_Interp* ip = interp_;
  eval_texts(ip, {"wm", "withdraw", "."});
  eval_texts(ip, {"wm", "title", ".", "Tovix"});
  eval_texts(ip, {"wm", "resizable", ".", "0", "0"});
  eval_texts(ip, {"wm", "protocol", ".", "WM_DELETE_WINDOW", kCloseCommand});
  eval_texts(ip, {"font", "create", "box_message", "-family", kFontFamily, "-size", "12", "-weight",
                  "bold"});
  eval_texts(ip, {"font", "create", "box_detail", "-family", kFontFamily, "-size", "10"});
  // Tk's own error bitmap, compiled in.
  eval_texts(ip, {"label", kIcon, "-bitmap", "error", "-foreground", "#c01c28"});
  eval_words(ip, {to_tcl("label"), to_tcl(kMessage), to_tcl("-text"), to_tcl(message),
                  to_tcl("-font"), to_tcl("box_message"), to_tcl("-justify"), to_tcl("left"),
                  to_tcl("-wraplength"), to_tcl(kWrapLength)});
  eval_words(ip, {to_tcl("label"), to_tcl(kDetail), to_tcl("-text"), to_tcl(detail),
                  to_tcl("-font"), to_tcl("box_detail"), to_tcl("-justify"), to_tcl("left"),
                  to_tcl("-wraplength"), to_tcl(kWrapLength)});
  eval_words(ip, {to_tcl("button"), to_tcl(kOk), to_tcl("-text"), to_tcl(ok), to_tcl("-font"),
                  to_tcl("box_detail"), to_tcl("-width"), to_tcl("8"), to_tcl("-default"),
                  to_tcl("active"), to_tcl("-command"), to_tcl(kCloseCommand)});
  eval_texts(ip, {"grid", kIcon, "-row", "0", "-column", "0", "-rowspan", "2", "-sticky", "n",
                  "-padx", "20 14", "-pady", "20 0"});
  eval_texts(ip, {"grid", kMessage, "-row", "0", "-column", "1", "-sticky", "w", "-padx", "0 20",
                  "-pady", "20 6"});
  eval_texts(ip, {"grid", kDetail, "-row", "1", "-column", "1", "-sticky", "w", "-padx", "0 20",
                  "-pady", "0 16"});
  eval_texts(ip, {"grid", kOk, "-row", "2", "-column", "0", "-columnspan", "2", "-sticky", "e",
                  "-padx", "20", "-pady", "0 14"});
  // What Tk's button bindings (button.tcl) would do: pressed, it sinks; let
  // go over it, it is invoked.
  eval_texts(ip, {"bind", kOk, "<Enter>", "%W configure -state active"});
  eval_texts(ip, {"bind", kOk, "<Leave>", "%W configure -state normal -relief raised"});
  eval_texts(ip, {"bind", kOk, "<ButtonPress-1>", "%W configure -relief sunken"});
  eval_texts(ip, {"bind", kOk, "<ButtonRelease-1>",
                  "%W configure -relief raised\n"
                  "if {[winfo containing %X %Y] eq \"%W\"} {%W invoke}"});
  // The keys that answer a message box; every widget's bindings include
  // those of its toplevel ".".
  for (const char* key : {"<Return>", "<KP_Enter>", "<Escape>"})
    eval_texts(ip, {"bind", ".", key, kCloseCommand});
  // In the middle of the screen.
  eval_texts(ip, {"update", "idletasks"});
  const int width = std::stoi(eval_texts(ip, {"winfo", "reqwidth", "."}));
  const int height = std::stoi(eval_texts(ip, {"winfo", "reqheight", "."}));
  const int screen_width = std::stoi(eval_texts(ip, {"winfo", "screenwidth", "."}));
  const int screen_height = std::stoi(eval_texts(ip, {"winfo", "screenheight", "."}));
  std::string place = "+";
  place += std::to_string(std::max(0, (screen_width - width) / 2));
  place += '+';
  place += std::to_string(std::max(0, (screen_height - height) / 3));
  eval_texts(ip, {"wm", "geometry", ".", place});
  eval_texts(ip, {"wm", "deiconify", "."});
  eval_texts(ip, {"raise", "."});
  eval_texts(ip, {"focus", "-force", kOk});
}

bool TkErrorBox::closed() const { return closed_ || Tk_MainWindow(interp_) == nullptr; }

void TkErrorBox::wait() const {
  while (!closed()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

std::vector<std::string> TkErrorBox::shown_texts() const {
  std::vector<std::string> texts;
  for (const char* widget : {kMessage, kDetail, kOk})
    texts.push_back(eval_texts(interp_, {widget, "cget", "-text"}));
  return texts;
}

std::string TkErrorBox::font_family() const {
  return eval_texts(interp_, {"font", "actual", "box_message", "-family"});
}

}  // namespace tovix
