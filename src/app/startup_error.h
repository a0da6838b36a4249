// Telling the user that the program cannot start.
#pragma once

#include <string>

namespace tovix {

// What the user is told when the program cannot start: in Chinese, and in
// English for a desktop that has no font to show Chinese with.
struct StartupMessage {
  const char* chinese;
  const char* english;
};

// The package is cut short or damaged (sizes, checksums or codes that do not
// agree).
inline constexpr StartupMessage kDamagedPackage = {
    "Tovix 无法启动：程序文件不完整或已损坏，请重新下载。",
    "Tovix cannot start: the program file is incomplete or damaged. Please download it again."};
// The package is whole but could not be unpacked (no room, no memory).
inline constexpr StartupMessage kCannotUnpack = {
    "Tovix 无法启动：无法解开程序文件（临时目录或内存不足？）。",
    "Tovix cannot start: the program file could not be unpacked (is the temporary folder or the "
    "memory full?)."};

// True when $DISPLAY names a display to open windows on.
bool has_display();

// Writes `message` (in Chinese) and `detail` to standard error, shows both
// in an error box when a display is available (see error_box.h: the box
// needs nothing the package carries), then removes the unpacked package's
// directory, if any, and ends the process with status 1.
[[noreturn]] void exit_with_startup_error(const StartupMessage& message, const std::string& detail);

}  // namespace tovix
