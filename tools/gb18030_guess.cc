// Guessing GBK/GB18030 (see gb18030_guess.h).
#include "gb18030_guess.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"

namespace tovix::check {
namespace {

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// What the characters of a stretch of GB18030 are, counted.
struct Tally {
  uint64_t ideographs = 0, punctuation = 0, other = 0;

  // Counts the characters of bytes[0, n) from `at`; returns where the first
  // character that the bytes end inside starts (n when none does), or
  // nullopt at a byte sequence GB18030 does not have.
  std::optional<size_t> add(const unsigned char* bytes, size_t n, size_t at) {
    while (at < n) {
      const unsigned char b = bytes[at];
      if (b < 0x80) {
        ++at;
        continue;
      }
      if (!in(b, 0x81, 0xFE)) return std::nullopt;
      if (at + 1 >= n) return at;
      const unsigned char t = bytes[at + 1];
      if (in(t, 0x30, 0x39)) {
        // Four bytes: the assigned ranges only.
        if (at + 3 >= n) return at;
        if (!(in(b, 0x81, 0x84) || in(b, 0x90, 0xE3)) || !in(bytes[at + 2], 0x81, 0xFE) ||
            !in(bytes[at + 3], 0x30, 0x39))
          return std::nullopt;
        ++other;
        at += 4;
        continue;
      }
      if (!(in(t, 0x40, 0x7E) || in(t, 0x80, 0xFE))) return std::nullopt;
      if ((in(b, 0xB0, 0xF7) && t >= 0xA1) || in(b, 0x81, 0xA0) || (b >= 0xAA && t <= 0xA0)) {
        ++ideographs;
      } else if ((b == 0xA1 || b == 0xA3) && t >= 0xA1) {
        ++punctuation;
      } else {
        ++other;
      }
      at += 2;
    }
    return n;
  }
};

}  // namespace

bool looks_like_gb18030(const std::filesystem::path& file, size_t prefix) {
  const platform::File in = platform::File::open_for_reading(file);
  if (!in.is_open()) return false;
  const std::optional<uint64_t> size = in.regular_file_size();
  if (!size) return false;
  const uint64_t length = std::min<uint64_t>(*size, prefix);
  constexpr size_t kPiece = size_t{1} << 20;
  // A piece, after what was left of the one before (a character that may
  // go on in it: at most three bytes).
  std::string bytes;
  Tally tally;
  for (uint64_t read = 0; read < length;) {
    const size_t more = static_cast<size_t>(std::min<uint64_t>(kPiece, length - read));
    const size_t left = bytes.size();
    bytes.resize(left + more);
    if (!in.read_at(read, bytes.data() + left, more)) return false;
    read += more;
    const std::optional<size_t> cut =
        tally.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0);
    if (!cut) return false;
    bytes.erase(0, *cut);
  }
  // The end of the file ends every character; the end of a prefix may cut
  // one, which is no fault of the file's.
  if (!bytes.empty() && length == *size) return false;
  return tally.ideographs != 0 && tally.ideographs + tally.punctuation >= 9 * tally.other;
}

}  // namespace tovix::check
