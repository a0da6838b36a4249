// Running work on two threads at once, safely.
//
// `run_in_parallel(here, there)` runs `there` on a second thread while
// `here` runs on the calling thread, and returns once both have ended. The
// second thread is one of a few helper threads that wait between jobs: a
// new thread costs about 40 us to start and join on Linux, and about 1 ms
// under Wine, which a question that splits its search over the two cores
// would pay every time. It carries an exception from either half back to
// the caller: the calling half's if both threw, otherwise the one that was
// thrown. If no helper is idle and no thread can be started (the system is
// out of threads or memory), both halves run one after the other on the
// calling thread, so the work still gets done. Calls may nest (a half may
// itself run work in parallel) and come from any number of threads.
//
// Every place that splits work over the two cores goes through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace tovix {

namespace two_threads_detail {

// One `there` half handed to a helper thread.
struct Job {
  void (*run)(void* work);
  void* work;
  std::exception_ptr failure;     // set by the helper when `run` threw
  std::atomic<uint32_t> done{0};  // 1 once the helper has run it, 2 once it let go
};

// Hands `job` to an idle helper thread, starting one if none is idle; false
// when there is none and none can be started.
bool start(Job& job) noexcept;
// Returns once the helper has run `job`.
void wait(Job& job) noexcept;

}  // namespace two_threads_detail

template <typename Here, typename There>
void run_in_parallel(Here&& here, There&& there) {
  using Work = std::remove_reference_t<There>;
  two_threads_detail::Job job{[](void* work) { (*static_cast<Work*>(work))(); },
                              const_cast<void*>(static_cast<const void*>(&there)), nullptr};
  if (!two_threads_detail::start(job)) {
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
  two_threads_detail::wait(job);
  if (here_failure) std::rethrow_exception(here_failure);
  if (job.failure) std::rethrow_exception(job.failure);
}

// Runs fn(0) on the calling thread and fn(1) on a second one (see
// run_in_parallel for threads and exceptions).
template <typename Fn>
void run_on_two_threads(Fn&& fn) {
  run_in_parallel([&] { fn(0); }, [&] { fn(1); });
}

}  // namespace tovix
