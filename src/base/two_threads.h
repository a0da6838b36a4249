// Running work on two threads at once, safely.
//
// `run_in_parallel(here, there)` runs `there` on a new thread while `here`
// runs on the calling thread, and returns once both have ended. It joins on
// every path, so no joinable std::thread is ever destroyed (which would end
// the process), and it carries an exception from either half back to the
// caller: the calling half's if both threw, otherwise the one that was
// thrown. If no thread can be started (the system is out of threads or
// memory), both halves run one after the other on the calling thread, so
// the work still gets done.
//
// Every place that splits work over the two cores goes through here.
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace tovix {

template <typename Here, typename There>
void run_in_parallel(Here&& here, There&& there) {
  std::exception_ptr there_failure;
  std::thread other;
  try {
    other = std::thread([&] {
      try {
        there();
      } catch (...) {
        there_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No second thread: do both halves here, in order.
    here();
    there();
    return;
  }
  std::exception_ptr here_failure;
  try {
    here();
  } catch (...) {
    here_failure = std::current_exception();
  }
  other.join();
  if (here_failure) std::rethrow_exception(here_failure);
  if (there_failure) std::rethrow_exception(there_failure);
}

// Runs fn(0) on the calling thread and fn(1) on a second one (see
// run_in_parallel for joining and exceptions).
template <typename Fn>
void run_on_two_threads(Fn&& fn) {
  run_in_parallel([&] { fn(0); }, [&] { fn(1); });
}

}  // namespace tovix
