// For this layer's Windows files only: folders opened and removed by path.
#pragma once

#include <windows.h>

#include <string>

namespace tovix::platform {

// The folder at `path` opened for listing, its reparse point (if any) not
// followed; INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE open_folder_handle(const std::wstring& path);

// Removes the folder at `path` and everything in it; links to folders are
// removed, never walked into. What cannot be removed stays.
void remove_tree(const std::wstring& path) noexcept;

}  // namespace tovix::platform
