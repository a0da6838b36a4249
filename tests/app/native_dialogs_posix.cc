// Tk's own message box and menus on X11 (see native_dialogs.h).
#include <exception>

#include "app/tcl_text.h"
#include "native_dialogs.h"

namespace tovix {
namespace {

constexpr char kBox[] = ".__tk__messagebox";

}  // namespace

void MessageBoxAnswerer::look(ClientData data) {
  auto* self = static_cast<MessageBoxAnswerer*>(data);
  self->timer_ = Tcl_CreateTimerHandler(kLookEveryMs, look, self);
  try {
    const std::string box = kBox;
    if (eval_texts(self->interp_, {"winfo", "exists", box + ".ok"}) != "1") return;
    SeenMessageBox seen;
    seen.title = eval_texts(self->interp_, {"wm", "title", box});
    seen.message = eval_texts(self->interp_, {box + ".msg", "cget", "-text"});
    // The icon is an image in newer Tk versions and a bitmap in older ones.
    std::string icon;
    try {
      icon = eval_texts(self->interp_, {box + ".bitmap", "cget", "-image"});
    } catch (const TclError&) {
      icon = eval_texts(self->interp_, {box + ".bitmap", "cget", "-bitmap"});
    }
    seen.error_icon = icon.find("error") != std::string::npos;
    self->last_ = std::move(seen);
    ++self->count_;
    eval_texts(self->interp_, {box + ".ok", "invoke"});
  } catch (const std::exception&) {
    // The box went away meanwhile: looked at again on the next tick.
  }
}

PostedMenu right_click_and_look(Tcl_Interp* interp, const std::string& widget,
                                const std::string& menu, int x_root, int y_root) {
  eval_texts(interp, {"event", "generate", widget, "<Button-3>", "-x", "20", "-y", "5", "-rootx",
                      std::to_string(x_root), "-rooty", std::to_string(y_root)});
  eval_texts(interp, {"update"});
  PostedMenu posted;
  if (eval_texts(interp, {"winfo", "exists", menu}) != "1") return posted;
  posted.shown = eval_texts(interp, {"winfo", "ismapped", menu}) == "1";
  posted.x = std::stoi(eval_texts(interp, {"winfo", "rootx", menu}));
  posted.y = std::stoi(eval_texts(interp, {"winfo", "rooty", menu}));
  posted.entries = std::stoi(eval_texts(interp, {menu, "index", "end"})) + 1;
  eval_texts(interp, {"tk::MenuUnpost", menu});
  eval_texts(interp, {"update"});
  return posted;
}

}  // namespace tovix
