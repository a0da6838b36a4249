// The bridge from the worker threads to the interface thread: a worker
// answers its question and posts the result as a Tcl event, which the
// interface thread's event loop runs (see chat_window.h, Threads).
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/chat_window.h"
#include "app/tcl_text.h"

namespace tovix {
namespace {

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
    report_background_error(window.interp(), e.what());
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

}  // namespace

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

}  // namespace tovix
