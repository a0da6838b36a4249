// One folder's entries, in the order the file system lists them.
#pragma once

#include <filesystem>
#include <functional>

namespace tovix::platform {

enum class EntryKind {
  kFile,             // anything that is not a directory: a file, a link to
                     // one, a FIFO, a device, a dangling link
  kDirectory,        // a directory itself, not a link to one
  kLinkToDirectory,  // a symbolic link (on Windows also a junction) to a directory
};

// Calls `visit` with the name and kind of each entry of `folder` but "."
// and "..", in the order the system lists them (no sorting). False when the
// folder cannot be listed; entries whose kind cannot be told are passed
// over.
bool list_folder(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path::string_type& name,
                                          EntryKind kind)>& visit);

}  // namespace tovix::platform
