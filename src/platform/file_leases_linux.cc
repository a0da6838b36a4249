// Read leases on the mapped knowledge files, and the keeper thread that
// copies a file's place before a writer may change it (see file_leases_linux.h).
#include "platform/file_leases_linux.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/file_region.h"
#include "platform/kernel_interface_linux.h"
#include "platform/virtual_memory.h"

namespace tovix::platform {
namespace {

// Lease file descriptors are kept from here up: select() cannot watch
// descriptors at or above FD_SETSIZE, so the ones below stay free for code
// that still uses it (the Tcl notifier does).
constexpr int kFirstLeaseFd = 1024;

// The signal a lease break raises (set with F_SETSIG, so that it is queued
// per break and never confused with a plain SIGIO). Should the queue of
// real-time signals overflow, the kernel sends SIGIO to the same thread
// instead: the keeper waits for both.
int break_signal() { return SIGRTMIN + 5; }

struct sigaction previous_action;

// Takes a break signal that reached the process as a whole (a break in the
// moment between taking a lease and directing its signal to the keeper):
// hold() looks at the lease itself afterwards. A handler that was there
// before still gets the signal.
void on_break_signal(int signal, siginfo_t* info, void* context) {
  if (previous_action.sa_flags & SA_SIGINFO) {
    if (previous_action.sa_sigaction != nullptr)
      previous_action.sa_sigaction(signal, info, context);
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
  }
}

bool install_break_handler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_break_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = sigaction(break_signal(), &action, &previous_action) == 0;
  });
  return installed;
}

// A duplicate of `fd` at kFirstLeaseFd or above, or -1. Raises the soft
// limit on open files to the hard one (once) when it is in the way.
int duplicate_high(int fd) {
  int kept = fcntl(fd, F_DUPFD_CLOEXEC, kFirstLeaseFd);
  if (kept >= 0 || (errno != EINVAL && errno != EMFILE)) return kept;
  static std::once_flag once;
  static bool raised = false;
  std::call_once(once, [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      raised = setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
  });
  return raised ? fcntl(fd, F_DUPFD_CLOEXEC, kFirstLeaseFd) : -1;
}

// Copies the first `length` bytes of `fd` to `out` from `from` on, by
// write(out, ...) at out's own position (sendfile) or into memory at `to`
// (pread); returns how far it got (short of `length` on a disk error).
uint64_t copy_file_bytes(int fd, uint64_t from, uint64_t length, int out, char* to) {
  uint64_t done = from;
  while (done < length) {
    off_t at = static_cast<off_t>(done);
    ssize_t n =
        out >= 0 ? sendfile(out, fd, &at, length - done) : pread(fd, to + done, length - done, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

}  // namespace

FileLeases::~FileLeases() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (keeper_.joinable()) {
    // The keeper blocks the signal and waits for it: this one wakes it,
    // and it ends on seeing `stopping_`.
    pthread_kill(keeper_.native_handle(), break_signal());
    keeper_.join();
  }
  std::lock_guard lock(mutex_);
  for (Held& h : held_) drop(h);
}

bool FileLeases::start_keeper() {
  if (keeper_.joinable()) return true;
  if (no_keeper_ || stopping_ || !install_break_handler()) return false;
  try {
    keeper_ = std::thread([this] { keep(); });
  } catch (const std::exception&) {
    no_keeper_ = true;
    return false;
  }
  // The keeper publishes its id once the signals are blocked in it.
  keeper_tid_.wait(0);
  return true;
}

void FileLeases::keep() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, break_signal());
  sigaddset(&signals, SIGIO);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  keeper_tid_.store(gettid());
  keeper_tid_.notify_all();
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&signals, &info) < 0) continue;  // interrupted
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Signals of several breaks may arrive as one (SIGIO), so rather than
    // trust the signal's file descriptor, ask each lease whether it is
    // being broken: a lease being broken no longer reads as F_RDLCK.
    for (Held& h : held_)
      if (h.fd >= 0 && fcntl(h.fd, F_GETLEASE) != F_RDLCK) copy_and_release(h);
  }
}

bool FileLeases::hold(int fd, uint64_t position, uint64_t length) noexcept {
  std::lock_guard lock(mutex_);
  try {
    held_.reserve(held_.size() + 1);
  } catch (const std::exception&) {
    return false;
  }
  if (!start_keeper()) return false;
  // Memory for the copy, set aside now: on a huge-page boundary when the
  // place is on one, so that moving it in moves whole huge pages.
  const uint64_t span = FileRegion::span_of(length);
  const uint64_t align = length >= kHugePageBytes ? kHugePageBytes : kPageBytes;
  const uint64_t slack = align - kPageBytes;
  void* reserved =
      mmap(nullptr, span + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return false;
  char* copy = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(reserved), align));
  char* reserved_end = static_cast<char*>(reserved) + span + slack;
  if (copy != reserved) munmap(reserved, copy - static_cast<char*>(reserved));
  if (copy + span != reserved_end) munmap(copy + span, reserved_end - (copy + span));
  if (align == kHugePageBytes) madvise(copy, span, MADV_HUGEPAGE);
  Held h{-1, position, length, copy};

  h.fd = duplicate_high(fd);
  struct stat st;
  struct f_owner_ex owner {
    F_OWNER_TID, keeper_tid_.load()
  };
  if (h.fd < 0 || fcntl(h.fd, F_SETSIG, break_signal()) != 0 ||
      fcntl(h.fd, F_SETLEASE, F_RDLCK) != 0 || fcntl(h.fd, F_SETOWN_EX, &owner) != 0 ||
      fstat(h.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != length) {
    // Not ours, open for writing elsewhere, no leases on this file system,
    // no descriptor to spare; or the file changed between mapping and
    // leasing, and what is mapped is not what the lease keeps.
    drop(h);
    return false;
  }
  held_.push_back(h);
  // A break that began before its signal was directed at the keeper has
  // gone to the process as a whole: deal with it here.
  if (fcntl(h.fd, F_GETLEASE) != F_RDLCK) copy_and_release(held_.back());
  return true;
}

void FileLeases::copy_and_release(Held& h) {
  // The copy is read from the file rather than through the mapping: the
  // kernel copies from its own mapping of the page cache, several times
  // faster. While the lease is held nobody can write the file, so these are
  // the bytes the mapping shows; whatever cannot be read (a disk error) is
  // copied through the mapping, as the loaded texts see it.
  if (copy_into_memory_file(h) || copy_into_reserved(h)) ++copied_;
  // Now the place's bytes stay whatever the writer does. Should no copy
  // succeed, the lease is still let go: a writer is not held for ever.
  drop(h);
}

bool map_sealed_copy(int fd, uint64_t length, char* place, const char* fallback) {
  const uint64_t size = FileRegion::span_of(length);
  // A file larger than the process may write would raise SIGXFSZ.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur))
    return false;
  int memory = memfd_create("tovix-knowledge", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) return false;
  bool ok = ftruncate(memory, static_cast<off_t>(size)) == 0;
  if (ok) {
    const uint64_t done = copy_file_bytes(fd, 0, length, memory, nullptr);
    if (done < length)
      ok = fallback != nullptr &&
           pwrite(memory, fallback + done, length - done, static_cast<off_t>(done)) ==
               static_cast<ssize_t>(length - done);
  }
  ok = ok &&
       fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 &&
       mmap(place, size, PROT_READ, MAP_SHARED | MAP_FIXED, memory, 0) != MAP_FAILED;
  // The mapping keeps the memory file.
  close(memory);
  return ok;
}

bool FileLeases::copy_into_memory_file(Held& h) {
  // What cannot be read is copied through the mapping, as the texts see it.
  return map_sealed_copy(h.fd, h.length, region_ + h.position, region_ + h.position);
}

bool FileLeases::copy_into_reserved(Held& h) {
  if (h.copy == nullptr) return false;
  const char* place = region_ + h.position;
  // The file's pages, in two halves; past its end the copy is zero already,
  // as the mapping reads there.
  const uint64_t bytes = round_up(h.length, kPageBytes);
  const uint64_t half = std::min(bytes, round_up(bytes / 2, kHugePageBytes));
  auto copy_half = [&](int which) {
    const uint64_t from = which == 0 ? 0 : half, to = which == 0 ? half : bytes;
    if (to <= from) return;
    // Fresh memory is faulted in as a whole first: much faster than page
    // by page under the copy.
    madvise(h.copy + from, to - from, MADV_POPULATE_WRITE);
    const uint64_t end = std::min(to, h.length);
    const uint64_t done = copy_file_bytes(h.fd, from, end, -1, h.copy);
    if (done < end) std::memcpy(h.copy + done, place + done, end - done);
  };
  // The second half on a thread of its own (writers are rare: starting one
  // costs nothing that matters here).
  std::thread second;
  try {
    second = std::thread([&] { copy_half(1); });
  } catch (const std::exception&) {
    // No second thread to be had: both halves are copied here.
  }
  copy_half(0);
  if (second.joinable()) {
    second.join();
  } else {
    copy_half(1);
  }
  // The copy is moved over the place, read-only, in one step, so a reader
  // sees the same bytes at the same addresses throughout.
  const uint64_t span = FileRegion::span_of(h.length);
  if (mprotect(h.copy, span, PROT_READ) != 0 ||
      mremap(h.copy, span, span, MREMAP_MAYMOVE | MREMAP_FIXED, region_ + h.position) == MAP_FAILED)
    return false;
  h.copy = nullptr;  // it is part of the region now
  return true;
}

void FileLeases::drop(Held& h) {
  if (h.fd >= 0) {
    fcntl(h.fd, F_SETLEASE, F_UNLCK);
    close(h.fd);
    h.fd = -1;
  }
  if (h.copy != nullptr) {
    munmap(h.copy, FileRegion::span_of(h.length));
    h.copy = nullptr;
  }
}

void FileLeases::release(uint64_t position) noexcept {
  std::lock_guard lock(mutex_);
  for (Held& h : held_)
    if (h.position == position) drop(h);
}

size_t FileLeases::held() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.fd >= 0; }));
}

size_t FileLeases::copied() const {
  std::lock_guard lock(mutex_);
  return copied_;
}

}  // namespace tovix::platform
