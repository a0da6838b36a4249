// utf8_bench [MEGABYTES]: throughput of the scalar and the AVX2 UTF-8
// validators over generated text shaped like the knowledge files (mostly
// Chinese lines with ASCII words, digits, full-width punctuation, a few
// Latin-1 letters and emoji), and over plain ASCII.
#include <cstdio>
#include <random>
#include <string>

#include "bench_util.h"
#include "text/utf8.h"
#include "text/utf8_avx2.h"

using namespace tovix;

namespace {

// About `size` bytes of valid mixed text, ending with a line break.
std::string mixed_text(size_t size) {
  std::mt19937_64 rng(2026);
  static const char32_t kPunct[] = {0xFF0C, 0x3002, 0xFF1F, 0xFF01, 0x3001, 0xFF1A};
  static const char* const kWords[] = {"iPhone", "2024", "OK",   "GB",    "http://x.cn",
                                       "Q",      "A",    "3.14", "Tovix", "USB-C"};
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    const size_t chars = 8 + rng() % 120;
    for (size_t k = 0; k < chars; ++k) {
      const unsigned r = rng() % 1000;
      if (r < 780) {
        // Common CJK: the first 3000 code points of the block most of the time.
        append_utf8(out, 0x4E00 + (r < 600 ? rng() % 3000 : rng() % 20902));
      } else if (r < 850) {
        append_utf8(out, kPunct[rng() % std::size(kPunct)]);
      } else if (r < 960) {
        out += kWords[rng() % std::size(kWords)];
      } else if (r < 985) {
        out.push_back(' ');
      } else if (r < 998) {
        append_utf8(out, 0xA0 + rng() % 0x160);  // Latin-1 and Latin Extended
      } else {
        append_utf8(out, 0x1F600 + rng() % 0x50);  // emoji
      }
    }
    out += (rng() % 4 == 0) ? "\r\n" : "\n";
  }
  return out;
}

// Best throughput in GB/s of `passes` runs of `validate` over `text`.
template <typename F>
double gigabytes_per_second(const std::string& text, int passes, F validate) {
  double best_ms = 1e300;
  for (int p = 0; p < passes; ++p) {
    auto start = bench::Clock::now();
    const bool ok = validate(text);
    const double ms = bench::ms_since(start);
    if (!ok) std::printf("  unexpected: text reported invalid\n");
    best_ms = std::min(best_ms, ms);
  }
  return static_cast<double>(text.size()) / (best_ms * 1e6);
}

void measure(const char* name, const std::string& text) {
  std::printf("%-22s %8.1f MB\n", name, static_cast<double>(text.size()) / 1e6);
  const double scalar = gigabytes_per_second(text, 3, is_valid_utf8_scalar);
  std::printf("  scalar   %7.2f GB/s\n", scalar);
  if (avx2_available()) {
    const double simd = gigabytes_per_second(text, 10, is_valid_utf8_avx2);
    std::printf("  avx2     %7.2f GB/s  (%.1fx)\n", simd, simd / scalar);
  } else {
    std::printf("  avx2     not available on this processor\n");
  }
  const double chosen = gigabytes_per_second(text, 10, is_valid_utf8);
  std::printf("  dispatch %7.2f GB/s\n", chosen);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 256;
  {
    const std::string text = mixed_text(megabytes << 20);
    measure("mixed Chinese/ASCII", text);
  }
  {
    std::string ascii;
    ascii.reserve(megabytes << 20);
    while (ascii.size() < (megabytes << 20)) ascii += "What is the capital of France? Paris.\n";
    measure("ASCII only", ascii);
  }
  return 0;
}
