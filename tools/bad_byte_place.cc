// Finding a file's first byte that is not UTF-8 (see bad_byte_place.h).
#include "bad_byte_place.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "text/utf8.h"

namespace tovix::check {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the first byte that is not UTF-8 lies in `bytes`, by the loader's
// own validator: stretch by stretch (ending on character starts), then
// character by character inside the first stretch that fails.
std::optional<size_t> first_invalid_byte(std::string_view bytes) {
  constexpr size_t kStretch = size_t{64} << 10;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = std::min(bytes.size(), at + kStretch);
    for (int back = 0; back < 3 && end < bytes.size() && is_continuation(bytes[end]); ++back) --end;
    if (!is_valid_utf8(bytes.substr(at, end - at))) break;
    at = end;
  }
  while (at < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (at + length > bytes.size() || !is_valid_utf8(bytes.substr(at, length))) return at;
    at += length;
  }
  return std::nullopt;
}

// The line reached after the bytes counted so far, and how many bytes of it
// they hold: every CR ends a line, and an LF does unless it follows a CR (so
// a piece may end between the two); the LF of a CR LF belongs to neither
// line's bytes.
class LineCount {
 public:
  void count(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\r' || (c == '\n' && !after_cr_)) {
        ++line_;
        in_line_ = 0;
      } else if (c != '\n') {
        ++in_line_;
      }
      after_cr_ = c == '\r';
    }
  }
  size_t line() const { return line_; }
  // The place in its line of the next byte, from 1.
  size_t next_column() const { return in_line_ + 1; }

 private:
  size_t line_ = 1;
  size_t in_line_ = 0;
  bool after_cr_ = false;
};

}  // namespace

std::optional<BadBytePlace> find_bad_byte(const std::filesystem::path& file, size_t piece) {
  assert(piece > 0);
  const platform::File in = platform::File::open_for_reading(file);
  if (!in.is_open()) return std::nullopt;
  const std::optional<uint64_t> size = in.regular_file_size();
  if (!size) return std::nullopt;
  // The bytes read and not yet checked, which start at `offset`: a piece,
  // after what was left of the one before (a character that may go on in it).
  std::string bytes;
  uint64_t offset = 0, read = 0;
  LineCount lines;
  for (;;) {
    const size_t more = static_cast<size_t>(std::min<uint64_t>(piece, *size - read));
    const size_t left = bytes.size();
    bytes.resize(left + more);
    if (!in.read_at(read, bytes.data() + left, more)) return std::nullopt;
    read += more;
    const bool last = read == *size;
    // Checked up to the start of the last character (a lead byte among the
    // last four), which the next piece may complete. `bytes` starts on one,
    // so four continuation bytes at its end can only mean that a byte
    // before them, or one of them, is refused: all are then checked.
    size_t end = bytes.size();
    if (!last) {
      for (size_t back = 1; back <= std::min<size_t>(4, bytes.size()); ++back) {
        if (!is_continuation(bytes[bytes.size() - back])) {
          end = bytes.size() - back;
          break;
        }
      }
    }
    const std::string_view checked(bytes.data(), end);
    if (const std::optional<size_t> bad = first_invalid_byte(checked)) {
      lines.count(checked.substr(0, *bad));
      return BadBytePlace{offset + *bad, lines.line(), lines.next_column()};
    }
    if (last) return std::nullopt;
    lines.count(checked);
    bytes.erase(0, end);
    offset += end;
  }
}

}  // namespace tovix::check
