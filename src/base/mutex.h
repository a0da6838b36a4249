// Mutex and MutexLock: a std::mutex that clang's thread-safety analysis
// understands, so that fields can say which mutex guards them
// (ABSL_GUARDED_BY) and the clang build checks every access.
//
// Why not absl::Mutex: the system's abseil is not built for
// ThreadSanitizer, which then cannot see its locking and reports false
// races. std::mutex goes through pthread, which ThreadSanitizer intercepts.
// Wait on a std::condition_variable_any with the Mutex itself:
// `while (!ready) changed.wait(mutex);` inside a MutexLock.
#pragma once

#include <absl/base/thread_annotations.h>

#include <mutex>

namespace tovix {

class ABSL_LOCKABLE Mutex {
 public:
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tovix
