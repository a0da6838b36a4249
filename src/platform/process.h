// Facts about the running process and its surroundings that differ between
// systems.
#pragma once

#include <filesystem>
#include <optional>

namespace tovix::platform {

// A path that opens the program file this process runs (Linux:
// /proc/self/exe, which stays valid even when the file is moved; Windows:
// GetModuleFileNameW).
std::filesystem::path running_program();
// True when standard error is a terminal (a progress line may then be
// redrawn in place).
bool standard_error_is_terminal() noexcept;
// Has `forget` called in the child of every fork() from now on (Linux;
// Windows has no fork). Only the forking thread lives on in the child, so
// state that other threads served (a pool of waiting threads) must be
// forgotten there, not used.
void call_in_child_after_fork(void (*forget)()) noexcept;
// Ends the process at once with `status`, whatever its other threads are
// doing, running no destructors or exit handlers (after flushing what it
// wrote). On Windows through TerminateProcess: under Wine, ExitProcess
// (behind _Exit) while other threads work sometimes ends the process with
// SIGKILL instead of its status.
[[noreturn]] void end_process_now(int status) noexcept;
// True when windows can be shown: on Linux an X display is named
// ($DISPLAY); on Windows always.
bool display_available() noexcept;
// The folder where this user's programs keep data they can make again
// (Linux: $XDG_CACHE_HOME, else ~/.cache; Windows: %LOCALAPPDATA%); nullopt
// when the environment names none (or only a relative path).
std::optional<std::filesystem::path> user_cache_folder();

// Lowers the calling thread's scheduling priority, for work nobody waits
// for that should yield to the rest of the program and the machine.
void lower_thread_priority() noexcept;

}  // namespace tovix::platform
