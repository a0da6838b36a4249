// For this layer's Windows files only: folders opened by path.
#pragma once

#include <windows.h>

#include <string>

namespace tovix::platform {

// The folder at `path` opened for listing, its reparse point (if any) not
// followed; INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE open_folder_handle(const std::wstring& path);

}  // namespace tovix::platform
