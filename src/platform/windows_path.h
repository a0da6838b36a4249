// For this layer's Windows files only: the form in which a path is handed
// to the wide Windows calls.
#pragma once

#include <filesystem>
#include <string>

namespace tovix::platform {

// `path` made absolute (a path written the Linux way, "/tmp/x", is taken on
// the current drive, as Windows does; under Wine that is Z:, the host's
// root), with backslashes, and in the long form "\\?\C:\..." or
// "\\?\UNC\server\share\..." that lifts the MAX_PATH limit. Empty when the
// path cannot be made absolute.
std::wstring long_path(const std::filesystem::path& path);

}  // namespace tovix::platform
