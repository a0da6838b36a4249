// The helper threads behind run_in_parallel (see two_threads.h).
//
// Helpers wait on one queue. A job is handed to a waiting helper when there
// are more waiting helpers than queued jobs; otherwise a new helper is
// started, so a job never waits behind another (a half may wait for a job
// of its own). A helper that finishes a job while others already wait
// ends, so the helpers kept are as many as were ever busy at once, at most
// kKeptIdle of them idle. The helpers' state is never destroyed: a helper
// still waiting when the process ends must find its lock intact. The child
// of a fork() has none of the helper threads: it forgets their state and
// starts helpers of its own.
#include "base/two_threads.h"

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "platform/process.h"

namespace tovix::two_threads_detail {
namespace {

constexpr int kKeptIdle = 2;

class Helpers {
 public:
  bool start(Job& job) {
    MutexLock lock(mutex_);
    queue_.push_back(&job);
    if (idle_ >= static_cast<int>(queue_.size())) {
      work_.notify_one();
      return true;
    }
    try {
      std::thread([this] { serve(); }).detach();
      return true;
    } catch (const std::system_error&) {
      queue_.pop_back();
      return false;
    }
  }

  void wait(Job& job) {
    MutexLock lock(mutex_);
    while (!job.done) finished_.wait(mutex_);
  }

 private:
  void serve() {
    for (Job* job = next(nullptr); job != nullptr; job = next(job)) {
      try {
        job->run(job->work);
      } catch (...) {
        job->failure = std::current_exception();
      }
    }
  }

  // Marks `done` (the job just run, if any) as done and waits for the next
  // job; null when this helper is not needed any more.
  Job* next(Job* done) {
    MutexLock lock(mutex_);
    if (done != nullptr) {
      done->done = true;
      finished_.notify_all();
      if (idle_ >= kKeptIdle && queue_.empty()) return nullptr;
    }
    while (queue_.empty()) {
      ++idle_;
      work_.wait(mutex_);
      --idle_;
    }
    Job* job = queue_.front();
    queue_.pop_front();
    return job;
  }

  Mutex mutex_;
  std::condition_variable_any work_;      // a job was queued
  std::condition_variable_any finished_;  // a job is done
  std::deque<Job*> queue_ ABSL_GUARDED_BY(mutex_);
  int idle_ ABSL_GUARDED_BY(mutex_) = 0;  // helpers waiting for a job
};

std::atomic<Helpers*> current{nullptr};

void forget_helpers() { current.store(nullptr, std::memory_order_relaxed); }

Helpers& helpers() {
  if (Helpers* h = current.load(std::memory_order_acquire)) return *h;
  static const bool registered = (platform::call_in_child_after_fork(forget_helpers), true);
  (void)registered;
  Helpers* fresh = new Helpers;
  Helpers* expected = nullptr;
  if (current.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread made them first
  return *expected;
}

}  // namespace

bool start(Job& job) noexcept {
  try {
    return helpers().start(job);
  } catch (...) {
    return false;  // no memory to queue it
  }
}

void wait(Job& job) noexcept { helpers().wait(job); }

}  // namespace tovix::two_threads_detail
