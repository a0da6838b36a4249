// The package's two-byte character coding: any bytes, coded with a table
// taken from the input, come back exactly however the coded stream is cut;
// decoding any bytes at all as if they were coded stays within the room
// max_decoded promises; and every decoder path the processor has (AVX-512,
// AVX2) gives what the scalar loop gives, bytes or refusal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "package/character_coding.h"
#include "package/package_format.h"

namespace tovix::package {
namespace {

using fuzz::show;

// Decodes `coded` in pieces of the given lengths (cycled): "<refused>" when
// a code means nothing, with "<incomplete>" appended when the stream ends
// inside a code.
std::string decode(const CharacterCoding& coding, std::string_view coded,
                   std::string_view piece_lengths, CharacterCoding::Path path) {
  CharacterCoding::Decoder decoder(coding);
  std::string out;
  for (size_t at = 0, k = 0; at < coded.size(); ++k) {
    size_t length = piece_lengths.empty()
                        ? coded.size()
                        : 1 + static_cast<unsigned char>(piece_lengths[k % piece_lengths.size()]);
    length = std::min(length, coded.size() - at);
    // Exactly the room promised, so that ASan sees a write past it.
    std::vector<char> room(CharacterCoding::max_decoded(length));
    const size_t n = decoder.decode(coded.substr(at, length), room.data(), path);
    if (n == CharacterCoding::kUnknownCode) return "<refused>";
    FUZZ_CHECK(n <= room.size(), "decode claims more than its room on " + show(coded));
    out.append(room.data(), n);
    at += length;
  }
  return decoder.complete() ? out : out + "<incomplete>";
}

}  // namespace
}  // namespace tovix::package

// Input: a table size byte, then that many two-byte characters (the first
// distinct ones of three UTF-8 bytes are kept), a byte giving how many piece
// lengths follow, those lengths, and the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix::package;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto take = [&in](size_t n) {
    const std::string_view part = in.substr(0, std::min(n, in.size()));
    in.remove_prefix(part.size());
    return part;
  };
  const std::string_view table_size = take(1);
  const std::string_view table_bytes = take(table_size.empty() ? 0 : 2 * uint8_t(table_size[0]));
  std::vector<char16_t> characters;
  std::vector<bool> seen(0x10000);
  for (size_t i = 0; i + 1 < table_bytes.size(); i += 2) {
    const char16_t c =
        static_cast<char16_t>(uint8_t(table_bytes[i]) << 8 | uint8_t(table_bytes[i + 1]));
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || seen[c]) continue;
    seen[c] = true;
    characters.push_back(c);
  }
  const CharacterCoding coding(characters);
  const std::string_view count = take(1);
  const std::string_view piece_lengths = take(count.empty() ? 0 : uint8_t(count[0]) % 8);
  const std::string_view text = in;

  std::string coded;
  coding.encode(text, coded);
  using Path = CharacterCoding::Path;
  const std::string back = decode(coding, coded, piece_lengths, Path::kScalar);
  FUZZ_CHECK(back == text, "coded " + show(text) + " came back as " + show(back));
  // Any bytes: refused or decoded, within bounds.
  const std::string raw = decode(coding, text, piece_lengths, Path::kScalar);
  for (const Path path : {Path::kAvx512, Path::kAvx2}) {
    if (!CharacterCoding::available(path)) continue;
    const std::string fast_back = decode(coding, coded, piece_lengths, path);
    FUZZ_CHECK(fast_back == back, "vector path " + std::to_string(static_cast<int>(path)) +
                                      " decoded " + show(coded) + " as " + show(fast_back));
    const std::string fast_raw = decode(coding, text, piece_lengths, path);
    FUZZ_CHECK(fast_raw == raw, "vector path " + std::to_string(static_cast<int>(path)) +
                                    " decoded " + show(text) + " as " + show(fast_raw) + ", not " +
                                    show(raw));
  }
  return 0;
}
