// A new private directory for the unpacked package, removed when the process
// ends.
//
// Linux: the directory is made by mkdtemp (mode 0700) under $TMPDIR, or
// /tmp. The process removes it itself on its orderly exits (`remove`, which
// is safe to call from any exit path, even a signal handler). For every
// other end (a signal, a crash, _exit from somewhere else) a small watcher
// process, forked when the directory is made, waits for this process to end
// and then removes it: it holds the read end of a pipe whose write end only
// this process holds, so the read returns when this process is gone,
// whatever killed it.
//
// Windows: the directory is "<prefix>" and a random suffix under the user's
// temporary folder (%TEMP%), holding a file ".running" that this process
// keeps open without sharing it for deletion while it runs. `remove`
// removes it on every orderly exit. A process that was killed cannot, so
// each new directory first sweeps the temporary folder: a "<prefix>*"
// directory whose ".running" can be deleted (nobody holds it) is a killed
// run's leftover and goes, as does one without it that is over a minute
// old (killed while it was being made).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/directory.h"

namespace tovix::platform {

class PrivateDirectory {
 public:
  // Makes the directory "<prefix>XXXXXX" and starts its watcher. Call while
  // the process has a single thread. Throws std::system_error.
  explicit PrivateDirectory(const std::string& prefix);
  ~PrivateDirectory() { remove(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The directory, held open, to make names in.
  const Directory& directory() const { return directory_; }

  // Removes the directory and everything in it, links not followed. Safe to
  // call more than once, and from a signal handler.
  void remove() noexcept;

  // Has the folder `path` (absolute, at most kMaxExitPath bytes) removed as
  // well, links not followed, if this process ends, however it ends, before
  // forget_at_exit(path): for a folder the program is filling, which must
  // not outlive it half made. Linux: the watcher removes it. Windows: does
  // nothing (a killed run's half-made folders are told by their LiveMark,
  // and removed, by a later run). Holds a few such folders at once; may be
  // called from any thread.
  void remove_at_exit(const std::filesystem::path& path) noexcept;
  void forget_at_exit(const std::filesystem::path& path) noexcept;
  static constexpr size_t kMaxExitPath = 4000;

 private:
  // What each system holds open for the directory (private_directory_linux.cc,
  // private_directory_windows.cc).
  struct State;
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };

  std::string path_;
  std::unique_ptr<State, StateDeleter> state_;
  Directory directory_;  // the directory, held open for the caller
  bool removed_ = false;
};

}  // namespace tovix::platform
