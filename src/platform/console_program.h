// What a command-line tool needs from the system to behave alike on Linux
// and Windows: its arguments as UTF-8, and standard streams that carry
// bytes unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::platform {

// The program's arguments (argv[0] included) in UTF-8. On Linux they are
// argv as given; on Windows they are read as UTF-16 from the command line
// (GetCommandLineW), whatever the code page, and converted.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes standard input, output and error binary (on Windows: no "\r\n" for
// "\n", no end at Ctrl-Z) and a console's output UTF-8, so that a tool
// prints the same bytes on every system. Nothing to do on Linux.
void use_binary_standard_streams();
// The same for standard error alone, for a program that is not a console
// tool (the window's probe) but writes a report that counts its bytes.
void binary_standard_error() noexcept;

// The path a UTF-8 text names (on Windows paths are UTF-16: the text is
// converted, not read in the code page).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tovix::platform
