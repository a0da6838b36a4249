// For this layer's Windows files only: folders opened by path, and the path
// a handle stands for.
#pragma once

#include <windows.h>

#include <string>

namespace tovix::platform {

// The folder at `path` opened for listing, its reparse point (if any) not
// followed; INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE open_folder_handle(const std::wstring& path);

// The path of the file or folder that `handle` holds, as the system names
// it (the long form "\\?\C:\...", "\\?\UNC\..." on a share, every link it
// went through to open it resolved); empty when it cannot be found.
std::wstring handle_path(HANDLE handle);

}  // namespace tovix::platform
