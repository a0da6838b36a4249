// The helper threads behind run_in_parallel (see two_threads.h).
//
// Each helper waits on a word of its own for a job. start() takes an idle
// helper off a list and hands it the job, or starts a new helper for it, so
// a job never waits behind another (a half may wait for a job of its own).
// A helper that finishes a job while kKeptIdle others are idle ends, so the
// helpers kept are as many as were ever busy at once, at most kKeptIdle of
// them idle. The caller learns that its job is done through the job's own
// word, spinning briefly first: the two halves of a split usually end close
// together, and a thread woken from sleep costs tens of microseconds more.
// Waiting and waking go through platform/wait_word.h. The helpers' list is
// never destroyed: a helper still waiting when the process ends must find
// it intact. The child of a fork() has none of the helper threads: it
// forgets the list and starts helpers of its own.
#include "base/two_threads.h"

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/detached_thread.h"
#include "platform/process.h"
#include "platform/wait_word.h"

namespace tovix::two_threads_detail {
namespace {

constexpr size_t kKeptIdle = 2;

struct Helper {
  std::atomic<uint32_t> handed{0};  // 1 once `job` is set for it
  Job* job = nullptr;
};

class Helpers {
 public:
  bool start(Job& job) {
    Helper* idle = nullptr;
    {
      MutexLock lock(mutex_);
      if (!idle_.empty()) {
        idle = idle_.back();
        idle_.pop_back();
      }
    }
    if (idle == nullptr) {
      try {
        platform::start_detached_thread([this, &job] { serve(&job); });
        return true;
      } catch (const std::exception&) {
        return false;  // no thread, or no memory for it
      }
    }
    idle->job = &job;
    idle->handed.store(1, std::memory_order_release);
    platform::wake_all(idle->handed);
    return true;
  }

 private:
  // Runs `job`, then each job handed to this helper, until it is not
  // needed any more.
  void serve(Job* job) {
    Helper self;
    while (job != nullptr) {
      try {
        job->run(job->work);
      } catch (...) {
        job->failure = std::current_exception();
      }
      // 1 wakes the caller, 2 says the wake is over: only then may the
      // caller let the job (and its word) go.
      job->done.store(1, std::memory_order_release);
      platform::wake_all(job->done);
      job->done.store(2, std::memory_order_release);
      // `job` belongs to its caller again: not touched from here on.
      {
        MutexLock lock(mutex_);
        if (idle_.size() >= kKeptIdle) return;
        self.handed.store(0, std::memory_order_relaxed);
        idle_.push_back(&self);
      }
      while (self.handed.load(std::memory_order_acquire) == 0)
        platform::wait_while_equal(self.handed, 0);
      job = self.job;
    }
  }

  Mutex mutex_;
  std::vector<Helper*> idle_ ABSL_GUARDED_BY(mutex_);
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
    return false;  // no memory for the list
  }
}

void wait(Job& job) noexcept {
  for (int spin = 0; spin < 4096; ++spin)
    if (job.done.load(std::memory_order_acquire) == 2) return;
  while (job.done.load(std::memory_order_acquire) == 0) platform::wait_while_equal(job.done, 0);
  // Done: the helper is just back from waking this thread.
  while (job.done.load(std::memory_order_acquire) != 2) std::this_thread::yield();
}

}  // namespace tovix::two_threads_detail
