// The window fixture's helpers.
#include "window_fixture.h"

#include <thread>

#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "app/window_paths.h"

namespace tovix {

// Runs one chat window per test on the calling thread. The other helpers work through the
// interpreter that open_window creates, so a test calls it first, and TearDown takes both down
// again. The two waiting loops run Tcl events themselves without blocking, so a steady-clock
// deadline can end them.
void WindowTest::open_window(Responder responder) {
  interp_ = create_tk_interp();
  window_ = build_chat_window(interp_, std::move(responder));
  tcl("update");
}

void WindowTest::TearDown() {
  // A test that never opened a window has nothing to take down.
  if (interp_ == nullptr) return;
  Tcl_Eval(interp_, "catch {destroy .}");
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
  window_.reset();
}

std::string WindowTest::tcl(const std::string& script) {
  const int code = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
  std::string result = from_tcl(Tcl_GetObjResult(interp_));
  if (code != TCL_OK) ADD_FAILURE() << "Tcl error in {" << script << "}: " << result;
  return result;
}

void WindowTest::set_input(std::string_view text) {
  Tcl_SetVar2Ex(interp_, kInputVar, nullptr, to_tcl(text), TCL_GLOBAL_ONLY);
}

std::string WindowTest::input() {
  return from_tcl(Tcl_GetVar2Ex(interp_, kInputVar, nullptr, TCL_GLOBAL_ONLY));
}

std::string WindowTest::transcript() {
  // A Tk text widget keeps a final newline of its own; "end-1c" leaves it out, so an empty
  // transcript reads as "".
  return eval_texts(interp_, {kChatArea, "get", "1.0", "end-1c"});
}

std::string WindowTest::shown_transcript() {
  return eval_texts(interp_, {kChatArea, "get", "-displaychars", "1.0", "end-1c"});
}

std::string WindowTest::select_all_and_fetch(const std::string& widget) {
  tcl(widget + " tag add sel 1.0 end");
  const std::string utf8 = tcl("selection get -type UTF8_STRING");
  EXPECT_TRUE(tcl("selection get -type STRING") == utf8) << "STRING and UTF8_STRING differ";
  return utf8;
}

bool WindowTest::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // running an event.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void WindowTest::pump_for(std::chrono::milliseconds duration) {
  // The condition never holds, so only the deadline ends the loop, and the false it returns means
  // nothing here.
  pump_until([] { return false; }, duration);
}

bool WindowTest::wait_for_transcript_end(const std::string& suffix) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string text = transcript();
    // Without the size test, a 3-byte text and a 5-byte suffix would wrap the unsigned
    // subtraction, and compare would throw std::out_of_range.
    if (text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
    if (steady_clock::now() > deadline) return false;
    // Reading a long transcript back costs far more than an event (Tk works
    // out line heights in a stream of small timer events), so events run in
    // batches of up to 50 ms between reads.
    const auto until = steady_clock::now() + std::chrono::milliseconds(50);
    bool ran = false;
    while (steady_clock::now() < until && Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
      ran = true;
    }
    // Sleeps only after a batch that found no event ready, which keeps an idle wait from spinning.
    if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tovix
