// Starting from a cold disk: the window's own files first.
//
// On the first start of the day nothing is in the system's file cache, and
// a disk reads 100-500 MB/s. Were the knowledge's 1.2 GB read from the
// start, the few small files the window needs (Tcl's and Tk's scripts, the
// fonts) would queue behind those reads, and the window would wait seconds.
// So the loader, when the knowledge's bytes are not in the file cache,
// first waits for the window to be up (its first idle moment), for at most
// a couple of seconds; when they are, as on a start soon after another,
// nothing waits. Where the system cannot tell (Windows), nothing waits
// either: the loader there reads each file piece by piece just ahead of its
// checks, rather than asking for a whole file at once.
#pragma once

#include <filesystem>
#include <optional>

namespace tovix {

// Whether at least nine tenths of the bytes of the file `path`, or of the
// files under the folder `path` (the first 256 its walk finds), are in the
// system's file cache (false
// when nothing is there); nullopt when the system cannot tell (Windows) or
// the folder cannot be walked.
std::optional<bool> mostly_in_file_cache(const std::filesystem::path& path);

// Called on the interface thread once the window is up.
void window_is_up();
// Waits until window_is_up() has been called, for at most `limit_ms`.
void wait_for_window(int limit_ms);

}  // namespace tovix
