// Encoding and checking the package's trailer and index (see package_format.h).
#include "package/package_format.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/text_hash.h"
#include "text/utf8.h"

namespace tovix::package {
namespace {

// 6: checksum() folds its state into both factors of each step (version
// 5's lost all that came before a block holding one of its constants, as
// programs do), 5: the index holds the program part's checksum (version 4 marked clean
// entries, version 3 had coded knowledge files, version 2 plain frames of up
// to 16 MB, version 1 frames of up to 8 MB). A package of another version is
// refused, with a word on which tool made it.
constexpr uint32_t kIndexVersion = 6;
// The coding turns a byte into at most two.
constexpr uint64_t kMaxContentBytes = 2 * kFrameBytes;
constexpr size_t kFrameRecordBytes = 8 + 4 + 4 + 4 + 8;
// Far more than any knowledge folder holds; bounds what a damaged index can
// make the reader allocate.
constexpr uint64_t kMaxEntries = uint64_t{1} << 24;
constexpr size_t kMaxPathBytes = 4000;
constexpr size_t kMaxNameBytes = 255;

void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads the index front to back; any read past its end is damage.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  uint64_t get(int bytes) {
    need(static_cast<size_t>(bytes));
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    at_ += static_cast<size_t>(bytes);
    return value;
  }
  std::string_view take(size_t n) {
    need(n);
    std::string_view part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  void need(size_t n) const {
    if (bytes_.size() - at_ < n) throw PackageError("the package index is cut short");
  }
  std::string_view bytes_;
  size_t at_ = 0;
};

// checksum()'s steps: the key table's hash (base/text_hash.h) with the state
// in both factors of each multiply. There a block whose first eight bytes
// equal its mixing constant zeroes the product, and with it every byte
// before: the packed programs hold that constant, so damage to their first
// part went unseen. Here a block zeroes the state only when it matches the
// state itself, which damage does not arrange.
uint64_t absorb(uint64_t h, const char* p, size_t steps) {
  using namespace text_hash_detail;
  for (; steps > 0; --steps, p += 16) h = fold(load64(p) ^ h ^ kMix1, load64(p + 8) ^ h ^ kMix2);
  return h;
}

uint64_t finish(uint64_t h, const char* p, size_t rest, size_t length) {
  using namespace text_hash_detail;
  char tail[16] = {};
  std::memcpy(tail, p, rest);
  return fold(kMix2 ^ length ^ h, fold(load64(tail) ^ h ^ kMix1, load64(tail + 8) ^ h ^ kMix2));
}

}  // namespace

uint64_t checksum(std::string_view bytes) {
  const size_t steps = bytes.size() / 16;
  return finish(absorb(text_hash_detail::kSeed, bytes.data(), steps), bytes.data() + 16 * steps,
                bytes.size() % 16, bytes.size());
}

ChecksumParts::ChecksumParts() : state_(text_hash_detail::kSeed) {}

void ChecksumParts::add(std::string_view part) {
  length_ += part.size();
  if (!carry_.empty()) {
    const size_t take = std::min(part.size(), 16 - carry_.size());
    carry_.append(part.substr(0, take));
    part.remove_prefix(take);
    if (carry_.size() < 16) return;
    state_ = absorb(state_, carry_.data(), 1);
    carry_.clear();
  }
  const size_t steps = part.size() / 16;
  state_ = absorb(state_, part.data(), steps);
  carry_.assign(part.substr(16 * steps));
}

uint64_t ChecksumParts::value() const {
  return finish(state_, carry_.data(), carry_.size(), length_);
}

std::string encode_trailer(const Trailer& trailer) {
  std::string out(kTrailerMagic, 16);
  for (uint64_t v : {trailer.payload_offset, trailer.payload_size, trailer.index_offset,
                     trailer.index_size, trailer.index_checksum})
    put(out, v, 8);
  // The trailer checks itself too: a damaged size is not taken at its word.
  put(out, checksum(out), 8);
  out.resize(kTrailerSize, '\0');
  return out;
}

std::optional<Trailer> decode_trailer(std::string_view bytes) {
  if (bytes.size() != kTrailerSize || bytes.substr(0, 16) != std::string_view(kTrailerMagic, 16))
    return std::nullopt;
  Cursor cursor(bytes.substr(16));
  Trailer t;
  t.payload_offset = cursor.get(8);
  t.payload_size = cursor.get(8);
  t.index_offset = cursor.get(8);
  t.index_size = cursor.get(8);
  t.index_checksum = cursor.get(8);
  if (cursor.get(8) != checksum(bytes.substr(0, 56)))
    throw PackageError("the package trailer is corrupt");
  return t;
}

std::string encode_index(const Index& index) {
  std::string out;
  put(out, kIndexVersion, 4);
  put(out, index.program_checksum, 8);
  put(out, index.characters.size(), 2);
  for (const char16_t c : index.characters) put(out, c, 2);
  put(out, index.entries.size(), 8);
  for (const Entry& e : index.entries) {
    put(out, static_cast<uint8_t>(e.section), 1);
    put(out, e.path.size(), 2);
    out += e.path;
    put(out, e.size, 8);
    put(out, (e.coded ? 1 : 0) | (e.clean ? 2 : 0), 1);
    put(out, e.frames.size(), 4);
    for (const Frame& f : e.frames) {
      put(out, f.offset, 8);
      put(out, f.stored_size, 4);
      put(out, f.size, 4);
      put(out, f.content_size, 4);
      put(out, f.checksum, 8);
    }
  }
  return out;
}

Index decode_index(std::string_view bytes, uint64_t data_size) {
  Cursor cursor(bytes);
  const uint64_t version = cursor.get(4);
  if (version < kIndexVersion)
    throw PackageError("the package was made by an older tovix-pack: pack it again");
  if (version != kIndexVersion)
    throw PackageError("the package was made by a newer tovix-pack: use that version's program");
  Index index;
  index.program_checksum = cursor.get(8);
  index.characters.resize(cursor.get(2));
  for (char16_t& c : index.characters) c = static_cast<char16_t>(cursor.get(2));
  const uint64_t count = cursor.get(8);
  if (count > kMaxEntries) throw PackageError("the package index is corrupt");
  std::vector<Entry>& entries = index.entries;
  entries.reserve(count);
  std::array<PortableNames, kSectionCount> names;
  for (uint64_t i = 0; i < count; ++i) {
    Entry e;
    const uint64_t section = cursor.get(1);
    if (section >= kSectionCount) throw PackageError("the package index is corrupt");
    e.section = static_cast<Section>(section);
    e.path = std::string(cursor.take(cursor.get(2)));
    if (!is_portable_relative_path(e.path))
      throw PackageError("the package holds an unsafe file name: " + repair_utf8(e.path));
    if (!names[section].add(e.path))
      throw PackageError("the package holds two files of one name: " + e.path);
    e.size = cursor.get(8);
    const uint64_t flags = cursor.get(1);
    if (flags > 3) throw PackageError("the package index is corrupt");
    e.coded = (flags & 1) != 0;
    e.clean = (flags & 2) != 0;
    const uint64_t frames = cursor.get(4);
    // Every frame holds at least one byte (an empty file has none).
    if (frames > e.size || frames > bytes.size() / kFrameRecordBytes)
      throw PackageError("the package index is corrupt");
    uint64_t total = 0;
    for (uint64_t j = 0; j < frames; ++j) {
      Frame f;
      f.offset = cursor.get(8);
      f.stored_size = cursor.get(4);
      f.size = cursor.get(4);
      f.content_size = cursor.get(4);
      f.checksum = cursor.get(8);
      if (f.stored_size == 0 || f.size > kFrameBytes || f.offset > data_size ||
          f.stored_size > data_size - f.offset)
        throw PackageError("the package index points outside the package");
      if (e.coded ? f.content_size > kMaxContentBytes || (f.content_size == 0) != (f.size == 0)
                  : f.content_size != f.size)
        throw PackageError("the sizes in the package index do not agree: " + e.path);
      total += f.size;
      e.frames.push_back(f);
    }
    if (total != e.size)
      throw PackageError("the sizes in the package index do not agree: " + e.path);
    entries.push_back(std::move(e));
  }
  if (!cursor.done()) throw PackageError("the package index is corrupt");
  return index;
}

namespace {

// Whether `part` is a Windows device name: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, or COM or LPT and a digit (superscripts ¹ ² ³ too), in any case
// of the ASCII letters, alone or before a '.', with any spaces before that
// '.' (Windows takes "nul .txt" for the device too).
bool is_device_name(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == device) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

PathFault component_fault(std::string_view part) {
  if (part.empty()) return PathFault::kEmptyComponent;
  if (part.size() > kMaxNameBytes) return PathFault::kEmptyOrTooLong;
  if (part == "." || part == "..") return PathFault::kDotComponent;
  for (const char c : part) {
    if (static_cast<unsigned char>(c) < 0x20) return PathFault::kControlCharacter;
    if (std::strchr("\\:<>\"|?*", c) != nullptr) return PathFault::kForbiddenCharacter;
  }
  if (part.back() == '.' || part.back() == ' ') return PathFault::kTrailingDotOrSpace;
  if (is_device_name(part)) return PathFault::kReservedName;
  return PathFault::kNone;
}

// `path` (valid UTF-8) with each code point simply case folded.
std::string folded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t at = 0; at < path.size();)
    append_utf8(out, static_cast<char32_t>(u_foldCase(
                         static_cast<UChar32>(next_code_point(path, at)), U_FOLD_CASE_DEFAULT)));
  return out;
}

}  // namespace

PathFault portable_path_fault(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return PathFault::kEmptyOrTooLong;
  if (!is_valid_utf8(path)) return PathFault::kNotUtf8;
  // The first fault, scanning components from the left.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const PathFault fault = component_fault(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (fault != PathFault::kNone || slash == std::string_view::npos) return fault;
    start = slash + 1;
  }
}

bool PortableNames::add(std::string_view path) {
  const std::string key = folded(path);
  if (files_.contains(key) || folders_.contains(key)) return false;
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    if (files_.contains(key.substr(0, slash))) return false;
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    folders_.insert(key.substr(0, slash));
  files_.insert(key);
  return true;
}

}  // namespace tovix::package
