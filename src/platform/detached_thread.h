// Starting a thread that nobody joins: the helpers that run halves of a
// split, and the worker that answers one question.
//
// On Linux this is std::thread(...).detach(). On Windows the thread is made
// with _beginthreadex and its handle closed at once: the MinGW thread
// library's detach of a thread that has not started yet can leave the new
// thread without its start routine (it then reads a null pointer and the
// process dies), which a program that starts many short-lived threads met
// under load.
#pragma once

#include <functional>

namespace tovix::platform {

// Runs `run` on a new thread of its own. Throws std::system_error when no
// thread can be started (`run` is then not called).
void start_detached_thread(std::function<void()> run);

}  // namespace tovix::platform
