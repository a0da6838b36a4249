// Console programs on Linux: bytes in, bytes out (see console_program.h).
#include "platform/console_program.h"

namespace tovix::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_binary_standard_streams() {}

void binary_standard_error() noexcept {}

}  // namespace tovix::platform
