// Blocked Bloom filter of character pairs and triples (see ngram_filter.h).
#include "engine/similarity/ngram_filter.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace tovix {
namespace {

// Stands for the missing third character of a pair: no code point.
constexpr char32_t kNone = 0x110000;
// Bits per expected run, and the largest filter (32 MB).
constexpr uint64_t kBitsPerRun = 8;
constexpr uint64_t kMaxBits = uint64_t{1} << 28;

}  // namespace

NgramFilter::NgramFilter(size_t expected_runs) {
  // A power of two lets mask_ pick a word with a single AND: 1000 runs need 8000 bits, rounded up
  // to 8192, giving 128 words and mask 127.
  const uint64_t bits =
      std::min(kMaxBits, std::bit_ceil(std::max<uint64_t>(4096, kBitsPerRun * expected_runs)));
  words_.assign_zero(bits / 64);
  mask_ = bits / 64 - 1;
}

uint64_t NgramFilter::hash(char32_t a, char32_t b, char32_t c) {
  uint64_t h = (static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ULL + b) * 0xC2B2AE3D27D4EB4FULL + c;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return h;
}

void NgramFilter::set(uint64_t h) {
  __builtin_prefetch(words_.data() + word_of(h), 1);
  uint64_t& pending = pending_[added_++ % kPending];
  // The slot holds a real hash only from the 17th call on; that oldest run is written before its
  // slot is reused.
  if (added_ > kPending) words_[word_of(pending)] |= bits_of(pending);
  pending = h;
}

void NgramFilter::add(std::u32string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    set(hash(text[i], text[i + 1], kNone));
    if (i + 2 < text.size()) set(hash(text[i], text[i + 1], text[i + 2]));
  }
}

void NgramFilter::finish() {
  // Up to 16 runs still wait here; left unwritten, they could make has() deny a run that was
  // added. After fewer than 16 calls only the first added_ slots are filled.
  for (size_t i = 0; i < std::min(added_, kPending); ++i)
    words_[word_of(pending_[i])] |= bits_of(pending_[i]);
  added_ = 0;
}

void NgramFilter::merge(const NgramFilter& other) {
  // The mask decides a hash's word, so words of differently sized filters cannot be combined by
  // index.
  if (other.mask_ != mask_) throw std::invalid_argument("NgramFilter::merge: sizes differ");
  for (size_t w = 0; w < words_.size(); ++w) words_[w] |= other.words_[w];
}

bool NgramFilter::may_lie_inside_some_text(std::u32string_view text) const {
  // Tests the same runs that add() sets: for "abc" these are ab, abc, then bc.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!has(hash(text[i], text[i + 1], kNone))) return false;
    if (i + 2 < text.size() && !has(hash(text[i], text[i + 1], text[i + 2]))) return false;
  }
  return true;
}

}  // namespace tovix
