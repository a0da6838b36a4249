// Tcl library set-up and interpreter creation with Tk.
#include "app/tk_interp.h"

#include <tk.h>

#include <mutex>
#include <string>

#include "app/running_package.h"
#include "app/tcl_text.h"
#include "platform/font_alias.h"

namespace tovix {
namespace {

// A package carries Tcl's and Tk's script libraries: point both at the
// unpacked copies, so that the program needs none installed.
void use_package_libraries(Tcl_Interp* interp, const package::UnpackedPackage& package) {
  static std::once_flag once;
  std::call_once(once, [&package] {
    Tcl_Obj* encodings = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, encodings,
                             to_tcl((package.tcl_library() / "encoding").string()));
    Tcl_SetEncodingSearchPath(encodings);
  });
  Tcl_SetVar2Ex(interp, "tcl_library", nullptr, to_tcl(package.tcl_library().string()),
                TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "tk_library", nullptr, to_tcl(package.tk_library().string()),
                TCL_GLOBAL_ONLY);
}

// A desktop without any font that covers Chinese gets the face the package
// carries, for this process only.
void add_carried_font_if_needed(package::UnpackedPackage& package) {
  static std::once_flag once;
  std::call_once(once, [&package] {
    if (platform::chinese_font_installed()) return;
    if (std::optional<std::filesystem::path> font = package.carried_font())
      platform::add_application_font(*font);
  });
}

}  // namespace

void init_tcl_library(const char* argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    Tcl_FindExecutable(argv0);
    // File names, environment and the display all speak UTF-8 here, even
    // when LANG names another encoding or none.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
  });
}

Tcl_Interp* create_tk_interp() {
  init_tcl_library(nullptr);
  package::UnpackedPackage* package = package_with_libraries();
  if (package != nullptr) add_carried_font_if_needed(*package);
  // Without a fontconfig alias Tk would show Chinese in a Latin face.
  platform::register_song_font_alias();
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (package != nullptr) use_package_libraries(interp, *package);
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::string message = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    throw TclError(message);
  }
  // Tk's `send` lets any client of the same X display run scripts in this
  // interpreter; the window needs none of it.
  Tcl_Eval(interp, "catch {rename send {}}");
  return interp;
}

}  // namespace tovix
