// The error box Linux draws with Tk alone (tk_error_box.h): each text stays
// the literal text it was given, and each way of answering a message box
// closes it, a click only when let go over the button.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/tcl_text.h"
#include "app/tk_error_box.h"
#include "x11_close.h"

namespace tovix {
namespace {

using namespace std::chrono_literals;

// Handles the box's events for up to `limit`, or until it is closed.
void pump(const TkErrorBox& box, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit;
       !box.closed() && std::chrono::steady_clock::now() < end;) {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string tcl(const TkErrorBox& box, std::initializer_list<std::string_view> words) {
  return eval_texts(box.interp(), words);
}

TEST(TkErrorBox, ShowsEachTextLiterally) {
  const std::string message = "Tovix 无法启动：[exit 3] $x {";
  const std::string detail = "C:\\下载\\tovix.exe: \"cut\" } 😀\nsecond line";
  const TkErrorBox box(message, detail, "确定");
  pump(box, 100ms);
  EXPECT_EQ(box.shown_texts(), (std::vector<std::string>{message, detail, "确定"}));
  EXPECT_EQ(tcl(box, {"wm", "title", "."}), "Tovix");
  EXPECT_EQ(tcl(box, {TkErrorBox::kIcon, "cget", "-bitmap"}), "error");
  EXPECT_EQ(tcl(box, {"winfo", "ismapped", "."}), "1");
  EXPECT_FALSE(box.closed());
}

TEST(TkErrorBox, ClosesAsAMessageBoxDoes) {
  // Generates a press and a release of the first mouse button on OK, let go
  // `off` pixels to the right of its right edge (inside when negative).
  auto click = [](const TkErrorBox& box, int off) {
    const std::string ok = TkErrorBox::kOk;
    const int x = std::stoi(tcl(box, {"winfo", "rootx", ok}));
    const int y = std::stoi(tcl(box, {"winfo", "rooty", ok})) + 5;
    const int right = x + std::stoi(tcl(box, {"winfo", "width", ok}));
    tcl(box, {"event", "generate", ok, "<Enter>", "-x", "5", "-y", "5"});
    tcl(box, {"event", "generate", ok, "<ButtonPress-1>", "-x", "5", "-y", "5", "-rootx",
              std::to_string(x + 5), "-rooty", std::to_string(y)});
    tcl(box, {"event", "generate", ok, "<ButtonRelease-1>", "-x", "5", "-y", "5", "-rootx",
              std::to_string(right + off), "-rooty", std::to_string(y)});
  };
  auto key = [](const char* keysym) {
    return [keysym](const TkErrorBox& box) {
      tcl(box, {"event", "generate", TkErrorBox::kOk, std::string("<Key-") + keysym + ">"});
    };
  };
  struct Case {
    const char* what;
    std::function<void(const TkErrorBox&)> answer;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"Return", key("Return"), true},
      {"Enter on the keypad", key("KP_Enter"), true},
      {"Escape", key("Escape"), true},
      {"a key that answers nothing", key("a"), false},
      {"a click on OK", [&](const TkErrorBox& box) { click(box, -10); }, true},
      {"a press on OK let go beside it", [&](const TkErrorBox& box) { click(box, 30); }, false},
      {"the window's close button",
       [](const TkErrorBox& box) {
         ASSERT_TRUE(request_window_close(std::stoul(tcl(box, {"wm", "frame", "."}), nullptr, 16)));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TkErrorBox box("无法启动", "detail", "确定");
    pump(box, 100ms);
    ASSERT_FALSE(box.closed());
    c.answer(box);
    pump(box, c.closes ? 5000ms : 300ms);
    EXPECT_EQ(box.closed(), c.closes);
  }
}

}  // namespace
}  // namespace tovix
