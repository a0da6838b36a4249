// A chat window in a fresh Tk interpreter per test, driven the way a user
// drives it (the entry's variable, button invoke, generated events), with
// helpers to pump the event loop and read the transcript back.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/chat_window.h"

namespace tovix {

// A one-shot gate a blocked responder waits on; opened from the test thread.
// A gate left shut fails the test after `limit` instead of holding its worker
// for ever.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Waits until the gate opens; false (and a test failure) if `limit`
  // passes first.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (opened_.wait_for(lock, limit, [this] { return open_; })) return true;
    ADD_FAILURE() << "a gate was still shut after " << limit.count() << " ms";
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Builds the window on `responder` and lets Tk map it.
  void open_window(Responder responder);

  // Evaluates a test-side script; a Tcl error fails the test.
  std::string tcl(const std::string& script);

  // Sets the input line's variable, converting `text` like the window does.
  void set_input(std::string_view text);
  std::string input();

  // The whole transcript, converted back to standard UTF-8.
  std::string transcript();

  // What the transcript shows: its text without elided characters.
  std::string shown_transcript();

  // Selects all of text widget `widget` and returns what its PRIMARY
  // selection hands out, as UTF8_STRING and as STRING (they must agree).
  std::string select_all_and_fetch(const std::string& widget);

  // Runs the Tcl event loop until `done` holds or `limit` passes; returns
  // whether `done` held.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Runs the event loop for `duration` whatever happens.
  void pump_for(std::chrono::milliseconds duration);

  // Pumps until the transcript ends with `suffix`; false on timeout.
  bool wait_for_transcript_end(const std::string& suffix);

  Tcl_Interp* interp_ = nullptr;
  std::shared_ptr<ChatWindow> window_;
};

}  // namespace tovix
