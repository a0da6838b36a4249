// The package this program runs from, if it runs from one.
//
// The program file is a package when a payload follows its executable image
// (see package/package_format.h). Its script libraries are then unpacked
// once, on first use, into a private directory that is removed when the
// process ends, and its knowledge is made in memory by the loader, or loaded
// from the copy an earlier run kept (see package/unpacked_package.h). A
// program file with nothing
// appended is not a package, and everything here reports so.
#pragma once

#include <functional>

#include "package/unpacked_package.h"

namespace tovix {

// The running package with its script libraries unpacked (on first call);
// nullptr when the program is not a package. The first call must come while
// the process has one thread: it makes the package's directory and forks the
// process that removes it. Throws package::PackageError when the package is
// damaged, std::system_error when it cannot be unpacked (no room, no
// memory); every later call throws the same again. Its program part is
// checked once the libraries are unpacked: when it is damaged they stay
// (package_with_libraries) for the error box.
package::UnpackedPackage* running_package_libraries();

// The running package if its script libraries are unpacked; nullptr
// otherwise. Never unpacks and never throws.
package::UnpackedPackage* package_with_libraries() noexcept;

// How long unpacking the running package has taken so far, in milliseconds
// (0 when the program is not a package).
double running_package_unpack_ms() noexcept;

// Once `wait` returns (the engine has prepared everything), writes the
// running package's knowledge copy for later runs (see
// package/kept_knowledge.h) on a thread of its own at low priority, then
// calls `done` with whether a copy is kept. Where no copy is worth keeping
// (KeptKnowledge::worth_keeping), removes the copies an earlier version kept
// instead. Does nothing when the program is not a package or the user has
// no cache folder.
void keep_running_package_knowledge(std::function<void()> wait, std::function<void(bool)> done);

// Once `wait` returns, removes what killed runs left in the cache folder
// (see KeptKnowledge::remove_leftovers), on a thread of its own at low
// priority: for a run that loads the kept copy and so writes none.
void remove_running_package_leftovers(std::function<void()> wait);

// Stops that writing and removes what it wrote so far: for the program's
// orderly end, which does not wait for it.
void stop_keeping_knowledge() noexcept;

// Removes the package's directory now, if there is one. Safe on any exit
// path, including a signal handler.
void remove_running_package() noexcept;

}  // namespace tovix
