// coding_bench [MEGABYTES] [FILE]: how fast the package's character coding
// is undone on each decoder path, in MB/s of decoded output, over generated
// Chinese text shaped like the knowledge files (lines of Zipf-distributed
// characters between blank lines, some ASCII lines), over a worst case for
// the vector path (plain bytes and codes alternating, many escaped lead
// bytes), over ASCII, and over the first MEGABYTES of FILE when given. The
// coded text is decoded in pieces of 256 KB, as the package reader gets them
// from zstd, straight into one buffer.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "package/character_coding.h"
#include "text/utf8.h"

using namespace tovix;
using package::CharacterCoding;
using package::CharacterCount;

namespace {

constexpr size_t kPiece = size_t{256} << 10;

// About `size` bytes: lines of 10..30 characters drawn with Zipf-like
// frequencies from 4000 CJK ideographs and some punctuation, each line
// followed by a blank line; one line in ten is ASCII.
std::string chinese_text(size_t size) {
  std::mt19937_64 rng(2026);
  std::vector<double> weights;
  for (int rank = 1; rank <= 4000; ++rank) weights.push_back(1.0 / rank);
  std::discrete_distribution<int> character(weights.begin(), weights.end());
  static const char32_t kPunct[] = {0xFF0C, 0x3002, 0xFF1F, 0x3001, 0xFF1A, 0x300C, 0x300D};
  static const char* const kAscii[] = {"Q: what is 2024?", "http://example.cn/a/b",
                                       "iPhone 15 USB-C", "A. 3.14159", "see page 12"};
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    if (rng() % 10 == 0) {
      out += kAscii[rng() % std::size(kAscii)];
    } else {
      const size_t chars = 10 + rng() % 21;
      for (size_t k = 0; k < chars; ++k) {
        if (rng() % 12 == 0)
          append_utf8(out, kPunct[rng() % std::size(kPunct)]);
        else
          append_utf8(out, 0x4E00 + static_cast<char32_t>(character(rng)) * 5 % 20902);
      }
    }
    out += "\n\n";
  }
  return out;
}

// Plain bytes and table characters alternating, with raw lead bytes (which
// code as escapes) among them: the vector path's least output per block.
std::string worst_case(size_t size) {
  std::mt19937_64 rng(7);
  static const char* const kUnits[] = {"a", "\xC0", "x", "\xFF", "\n", "\xF5"};
  std::string out;
  out.reserve(size + 8);
  while (out.size() < size) {
    out += kUnits[rng() % std::size(kUnits)];
    append_utf8(out, 0x4E00 + static_cast<char32_t>(rng() % 64));
  }
  return out;
}

std::string ascii_text(size_t size) {
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) out += "What is the capital of France? Paris.\n\n";
  return out;
}

const char* path_name(CharacterCoding::Path path) {
  switch (path) {
    case CharacterCoding::Path::kAvx512:
      return "avx512";
    case CharacterCoding::Path::kAvx2:
      return "avx2";
    case CharacterCoding::Path::kScalar:
      return "scalar";
  }
  return "?";
}

// Best output MB/s of `passes` decodings of `coded` on `path`, each piece
// into the next place of one large buffer (as into a frame's memory) or,
// with `reused`, into one cache-sized buffer (as through the reader's
// buffer); checks the result is `text`.
double megabytes_per_second(const CharacterCoding& coding, const std::string& coded,
                            const std::string& text, CharacterCoding::Path path, int passes,
                            bool reused) {
  const size_t piece_room = CharacterCoding::max_decoded(kPiece);
  std::vector<char> out(reused ? piece_room : text.size() + piece_room);
  double best_ms = 1e300;
  for (int p = 0; p < passes; ++p) {
    CharacterCoding::Decoder decoder(coding);
    size_t written = 0;
    bool same = true;
    const auto start = bench::Clock::now();
    for (size_t at = 0; at < coded.size(); at += kPiece) {
      char* to = reused ? out.data() : out.data() + written;
      const size_t n = decoder.decode(std::string_view(coded).substr(at, kPiece), to, path);
      if (n == CharacterCoding::kUnknownCode || written + n > text.size()) {
        std::printf("  unexpected: %s refused the text\n", path_name(path));
        return 0;
      }
      // Only the first pass checks, so as not to time the comparison.
      if (reused && p == 0) same = same && std::string_view(to, n) == text.substr(written, n);
      written += n;
    }
    best_ms = std::min(best_ms, bench::ms_since(start));
    if (written != text.size() || !same ||
        (!reused && std::string_view(out.data(), written) != text)) {
      std::printf("  unexpected: %s decoded something else\n", path_name(path));
      return 0;
    }
  }
  return static_cast<double>(text.size()) / (best_ms * 1e3);
}

void measure(const char* name, const std::string& text) {
  CharacterCount count;
  count.add(text);
  const CharacterCoding coding(count.most_frequent(CharacterCoding::kMaxCharacters));
  std::string coded;
  coding.encode(text, coded);
  std::printf("%-24s %8.1f MB decoded from %.1f MB, %zu characters in the table\n", name,
              static_cast<double>(text.size()) / 1e6, static_cast<double>(coded.size()) / 1e6,
              coding.characters().size());
  for (bool reused : {false, true}) {
    std::printf("  %s\n", reused ? "into a 384 KB buffer, reused" : "into the text's place");
    const double scalar =
        megabytes_per_second(coding, coded, text, CharacterCoding::Path::kScalar, 3, reused);
    std::printf("    %-8s %8.0f MB/s\n", "scalar", scalar);
    for (auto path : {CharacterCoding::Path::kAvx2, CharacterCoding::Path::kAvx512}) {
      if (!CharacterCoding::available(path)) {
        std::printf("    %-8s not available on this processor\n", path_name(path));
        continue;
      }
      const double fast = megabytes_per_second(coding, coded, text, path, 5, reused);
      std::printf("    %-8s %8.0f MB/s  (%.1fx)\n", path_name(path), fast, fast / scalar);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  const size_t size = megabytes * 1000 * 1000;
  std::printf("best path on this processor: %s\n", path_name(CharacterCoding::best_path()));
  measure("Chinese lines", chinese_text(size));
  measure("worst case", worst_case(size / 2));
  measure("ASCII", ascii_text(size / 2));
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.empty()) {
      std::printf("%s: nothing read\n", argv[2]);
      return 1;
    }
    measure(argv[2], text);
  }
  return 0;
}
