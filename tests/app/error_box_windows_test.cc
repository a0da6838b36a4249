// The error box on Windows (error_box.h): the system's own message box,
// titled "Tovix", with the error icon and the message above the detail,
// shown with nothing of Tk, and closed with its OK button.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "app/error_box.h"
#include "app/tk_interp.h"
#include "native_dialogs.h"

namespace tovix {
namespace {

TEST(ErrorBox, IsTheSystemsMessageBoxWithTheMessageAndTheDetail) {
  // The answerer looks from a Tcl timer, which the box's modal loop runs
  // once Tcl serves its events from there (as Tk's own message box has it);
  // the interpreter has no Tk.
  init_tcl_library(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  const int mode = Tcl_SetServiceMode(TCL_SERVICE_ALL);
  {
    const MessageBoxAnswerer boxes(interp);
    const std::string summary = "Tovix 无法启动：程序文件不完整或已损坏，请重新下载。";
    const std::string detail = "C:\\下载\\tovix.exe: [exit 3] $x { 😀";
    EXPECT_TRUE(show_error_box({summary, "Tovix cannot start", detail}));
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.last().title, "Tovix");
    EXPECT_EQ(boxes.last().message, summary + "\n\n" + detail);
    EXPECT_TRUE(boxes.last().error_icon);
  }
  Tcl_SetServiceMode(mode);
  Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace tovix
