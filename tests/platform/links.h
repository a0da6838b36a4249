// Links for the removal tests, made as each system makes them: symbolic
// links on Linux; on Windows a junction to a folder and a symbolic link to a
// file; under Wine 8 (whose CreateSymbolicLinkW makes nothing, and which
// has no junctions) Unix symbolic links, made by the host's ln, which
// Windows programs there see as links too.
#pragma once

#include <filesystem>

namespace tovix::testing {

// Makes `link` point to the folder or file `target`; false when this system
// cannot make that link.
bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target);
bool make_file_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether anything (a link itself included) is at `path`.
bool present(const std::filesystem::path& path);

// Removes the link itself, for a test's clean-up.
void remove_link(const std::filesystem::path& link);

// Whether a program can remove a link as itself: not under Wine 8, which
// opens and deletes a Unix symbolic link's target whatever the flags.
bool links_removable();

}  // namespace tovix::testing
