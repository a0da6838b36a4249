// For this layer's Linux files only. FileLeases: keeps the files mapped into
// a FileRegion (file_region_linux.cc) from changing under the program once
// they are mapped.
//
// A mapped file shows whatever its page cache holds, so another program that
// writes the file in place (as many editors save) or cuts it short would
// change texts that the knowledge structures already point at, and that were
// checked as UTF-8 when they were read. Each mapped file is therefore held
// with a read lease: before any other open of that file for writing, and
// before any truncation, the kernel signals us and holds the writer back
// until we let go of the lease (at most /proc/sys/fs/lease-break-time
// seconds, 45 by default). Meanwhile the keeper thread copies the file's
// bytes into memory of our own (nothing can write the file while the lease
// is held, so these are the bytes its mapping shows) and puts that copy in
// place of the mapping in one step: every text keeps its address and its
// bytes. Only then is the lease released and the writer goes on. Renaming a file, removing it or
// replacing it by another needs nothing: the mapping keeps the old file.
//
// The copy goes into a sealed memory file, which the kernel fills fastest.
// Should that fail for lack of memory, memory set aside when the lease was
// taken (counted against what the system may hand out, none of it touched)
// takes the copy instead, so a copy made later cannot fail for lack of
// memory: a file without room for its copy is not held, and the reader
// reads it into memory of its own at load time, where lack of memory skips
// the file as any read failure does.
//
// The break signal goes to the keeper thread alone (F_SETOWN_EX with the
// thread's id), which blocks it and waits for it, so no other thread ever
// receives it and no signal handler does any work. Between taking a lease
// and directing its signal, the kernel addresses the process as a whole: a
// process-wide handler that does nothing takes such a signal, and hold()
// then finds the lease being broken and copies the file itself.
//
// Which files cannot be held (hold() returns false, and the file must not
// stay mapped): files the process does not own (without CAP_LEASE), files
// open for writing somewhere, files on file systems without leases, and
// files once no file descriptor can be spared (leases live on open file
// descriptors, which are kept at numbers from 1024 up, clear of programs
// that still use select(); the soft limit on open files is raised to the
// hard one when needed).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tovix::platform {

// Maps over `place` (a place of `length` bytes in a region, FileRegion::span_of
// of them) a sealed memory file holding the first `length` bytes of open file
// `fd` (zeros after them), which nothing can change, in one step: a reader
// sees the same bytes at the same addresses throughout. False, and nothing
// mapped, for lack of memory, for a read error (unless `fallback` holds the
// bytes to use instead) or for a size the process may not write. The kernel
// fills it page by page as it allocates them: of the ways to copy a file into
// memory of our own, the fastest here, where anonymous pages are first zeroed
// and faulted in one by one, which costs several times more.
bool map_sealed_copy(int fd, uint64_t length, char* place, const char* fallback = nullptr);

class FileLeases {
 public:
  // For the files mapped into the region that starts at `region`.
  explicit FileLeases(char* region) : region_(region) {}
  // Stops the keeper thread and lets go of every lease still held.
  ~FileLeases();
  FileLeases(const FileLeases&) = delete;
  FileLeases& operator=(const FileLeases&) = delete;

  // Holds the file open read-only as `fd` and mapped at `position` for
  // `length` bytes, so that its place keeps its bytes from now on. The lease
  // lives on a duplicate of `fd`: the caller still closes its own. False
  // when the file cannot be held (see above), or when it no longer has
  // `length` bytes once leased; its place must then not be kept.
  bool hold(int fd, uint64_t position, uint64_t length) noexcept;
  // Lets go of the file placed at `position` (it is not kept after all).
  void release(uint64_t position) noexcept;

  // Files held with a lease, and files whose place has been replaced by a
  // copy because a writer came.
  size_t held() const;
  size_t copied() const;

 private:
  struct Held {
    int fd;             // the lease's file descriptor, -1 once released
    uint64_t position;  // the place in the region
    uint64_t length;    // the file's bytes
    char* copy;  // a mapping of FileRegion::span_of(length) bytes set aside for the copy, or null
  };

  // The functions below marked "(mutex_ held)" are called with mutex_
  // locked; so are all uses of the fields after it.
  bool start_keeper();  // (mutex_ held)
  void keep();
  // Replaces h's place by a copy and lets go of the lease (mutex_ held).
  void copy_and_release(Held& h);
  // The two ways to copy: into a memory file mapped over the place (the
  // fast one), or into the memory set aside, moved over the place (the one
  // that cannot lack memory). False when it did not work (mutex_ held).
  bool copy_into_memory_file(Held& h);
  bool copy_into_reserved(Held& h);
  void drop(Held& h);  // (mutex_ held)

  char* const region_;
  mutable std::mutex mutex_;
  std::vector<Held> held_;
  size_t copied_ = 0;
  bool stopping_ = false;
  bool no_keeper_ = false;          // the keeper could not be started
  std::atomic<int> keeper_tid_{0};  // set once the keeper waits for signals
  std::thread keeper_;
};

}  // namespace tovix::platform
