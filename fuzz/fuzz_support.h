// What the fuzzers share: a failed check that names what differed, a private
// scratch folder, and reading header bytes off the front of an input.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tovix::fuzz {

// Prints `what` and aborts, so that libFuzzer reports the input as a crash
// and saves it.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\n==== fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond, what)                                            \
  do {                                                                    \
    if (!(cond)) ::tovix::fuzz::fail(std::string(#cond) + ": " + (what)); \
  } while (0)

// `s` quoted, with control bytes, quotes and bytes above 0x7E escaped, cut
// after 200 bytes.
inline std::string show(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  const size_t shown = s.size() < 200 ? s.size() : 200;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < s.size()) out += "...(" + std::to_string(s.size()) + " bytes)";
  return out + "\"";
}

// Reads bytes off the front of an input: header bytes (0 once it runs out),
// then the rest as text.
class Input {
 public:
  Input(const uint8_t* data, size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? static_cast<uint8_t>(data_[pos_++]) : 0; }
  std::string_view rest() const { return {data_ + pos_, size_ - pos_}; }

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A folder of this process's own under the temp directory, emptied for each
// input and removed at exit (a crash leaves it behind: it names the pid).
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = std::filesystem::temp_directory_path() / ("tovix-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Removes everything in the folder.
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      std::filesystem::remove_all(entry.path());
  }

  // Writes `bytes` to `relative` (creating folders), returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
  }

 private:
  std::filesystem::path path_;
};

// This process's one scratch folder, made at first use.
inline const ScratchFolder& scratch() {
  static const ScratchFolder folder;
  return folder;
}

}  // namespace tovix::fuzz
