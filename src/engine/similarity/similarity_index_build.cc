// Building the similarity search's index: count the kept questions by
// normalised length, then normalise and sign each one straight into its
// place, grouped by length (see similarity_search.h).
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>

#include "base/two_threads.h"
#include "engine/similarity/normalize.h"
#include "engine/similarity/similarity_search.h"
#include "engine/similarity/similarity_signature.h"

namespace tovix {

using similarity_detail::hashed_bit;
using similarity_detail::hashed_bit2;

namespace {
// Questions sampled to count how common each character is: enough to
// rank the common characters, few enough to take a few milliseconds.
constexpr size_t kFrequencySample = 1 << 17;
// Pairs per unit of work; a multiple of 64, so that no two chunks share a
// word of the repeat bitmap.
constexpr size_t kChunkPairs = 1 << 16;
// Lengths below this are counted in a plain array per chunk.
constexpr uint32_t kDenseLengths = 256;
}  // namespace

// How many kept questions of each normalised length one chunk of pairs
// holds; once positions are given out, the next position of each length.
struct SimilaritySearch::ChunkLengths {
  std::vector<uint32_t> dense = std::vector<uint32_t>(kDenseLengths, 0);
  absl::flat_hash_map<uint32_t, uint32_t> sparse;
  uint32_t& operator[](uint32_t length) {
    return length < kDenseLengths ? dense[length] : sparse[length];
  }
};

// The characters seen by one thread while counting.
struct SimilaritySearch::Presence {
  std::vector<uint64_t> bmp = std::vector<uint64_t>(0x10000 / 64, 0);
  std::vector<char32_t> other;
};

SimilaritySearch::SimilaritySearch(size_t pair_count,
                                   const std::function<std::string_view(size_t)>& question_at,
                                   const std::function<bool(size_t)>& repeats,
                                   const BuildHooks* hooks)
    : pair_count_(pair_count), question_at_(question_at) {
  if (pair_count >= UINT32_MAX) throw std::length_error("too many pairs for the similarity search");
  choose_bits(question_at);

  // Two passes over the pairs, both on two threads taking chunks in turn:
  // the first counts the kept questions per normalised length and chunk,
  // the second normalises each question again and writes its entry straight
  // to its place. A question is normalised twice instead of keeping 16 bytes
  // per pair between the passes: on these machines filling fresh memory
  // costs more than normalising again.
  const size_t chunk_count = (pair_count + kChunkPairs - 1) / kChunkPairs;
  std::vector<ChunkLengths> lengths(chunk_count);
  MappedVector<uint64_t> repeat_bits((pair_count + 63) / 64, 0);
  bool first_pass = true;
  auto on_two_threads = [&](auto&& work_on_chunk) {
    std::atomic<size_t> next{0};
    auto worker = [&](int thread) {
      for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunk_count;)
        work_on_chunk(thread, c);
      if (first_pass && hooks != nullptr && hooks->end_of_pass) hooks->end_of_pass(thread);
    };
    run_in_parallel([&] { worker(0); }, [&] { worker(1); });
  };

  const bool each_question = hooks != nullptr && hooks->each_question;
  const bool each_kept = hooks != nullptr && hooks->each_kept;
  Presence presence[2];
  on_two_threads([&](int thread, size_t c) {
    Presence& seen = presence[thread];
    ChunkLengths& counts = lengths[c];
    std::u32string q;
    for (size_t i = c * kChunkPairs, end = std::min(pair_count, i + kChunkPairs); i < end; ++i) {
      const std::string_view question = question_at(i);
      if (each_question) hooks->each_question(thread, i, question);
      if (repeats && repeats(i)) {
        repeat_bits[i >> 6] |= uint64_t{1} << (i & 63);
        continue;
      }
      normalize_to_code_points(question, q);
      if (each_kept) hooks->each_kept(thread, q);
      if (q.size() >= UINT32_MAX) throw std::length_error("question too long for the search");
      ++counts[static_cast<uint32_t>(q.size())];
      for (char32_t ch : q) {
        if (ch < 0x10000)
          seen.bmp[ch >> 6] |= uint64_t{1} << (ch & 63);
        else
          seen.other.push_back(ch);
      }
      if (seen.other.size() >= (1 << 20)) {  // keep the list short while counting
        std::sort(seen.other.begin(), seen.other.end());
        seen.other.erase(std::unique(seen.other.begin(), seen.other.end()), seen.other.end());
      }
    }
  });
  first_pass = false;
  if (hooks != nullptr && hooks->after_first_pass) hooks->after_first_pass();
  bmp_present_.assign(0x10000 / 64, 0);
  for (const Presence& seen : presence) {
    for (size_t w = 0; w < bmp_present_.size(); ++w) bmp_present_[w] |= seen.bmp[w];
    other_present_.insert(other_present_.end(), seen.other.begin(), seen.other.end());
  }
  std::sort(other_present_.begin(), other_present_.end());
  other_present_.erase(std::unique(other_present_.begin(), other_present_.end()),
                       other_present_.end());
  other_present_.shrink_to_fit();

  // Buckets in ascending length; inside a bucket, questions in pair order.
  // Each chunk's count of a length becomes the position its first question
  // of that length takes.
  std::map<uint32_t, uint32_t> total_by_length;
  for (ChunkLengths& counts : lengths) {
    for (uint32_t len = 0; len < kDenseLengths; ++len)
      if (counts.dense[len] != 0) total_by_length[len] += counts.dense[len];
    for (const auto& [len, count] : counts.sparse) total_by_length[len] += count;
  }
  uint32_t next = 0;
  // Which chunk the pairs of each block of positions come from, or
  // kManyChunks: a chunk's pairs lie within 65,535 of its first, so such a
  // block keeps its pairs as 16-bit offsets from there.
  constexpr uint32_t kNoChunk = UINT32_MAX, kManyChunks = UINT32_MAX - 1;
  std::vector<uint32_t> chunk_of_block;
  static_assert(kChunkPairs - 1 <= UINT16_MAX);
  for (const auto& [len, count] : total_by_length) {
    buckets_.push_back(Bucket{len, next});
    uint32_t at = next;
    chunk_of_block.resize((next + count + OffsetColumn::kBlock - 1) / OffsetColumn::kBlock,
                          kNoChunk);
    for (size_t c = 0; c < chunk_count; ++c) {
      uint32_t& slot = lengths[c][len];
      const uint32_t here = slot;
      slot = at;
      if (here != 0) {
        for (size_t b = at / OffsetColumn::kBlock; b <= (at + here - 1) / OffsetColumn::kBlock; ++b)
          chunk_of_block[b] = chunk_of_block[b] == kNoChunk || chunk_of_block[b] == c
                                  ? static_cast<uint32_t>(c)
                                  : kManyChunks;
      }
      at += here;
    }
    next += count;
  }
  buckets_.push_back(Bucket{UINT32_MAX, next});
  buckets_.shrink_to_fit();
  lay_out_texts();

  sigs_.assign_zero(next);
  first_pairs_ = OffsetColumn::with_bases(next, [&](size_t block) -> std::optional<uint32_t> {
    const uint32_t c = chunk_of_block[block];
    if (c == kManyChunks || c == kNoChunk) return std::nullopt;
    return static_cast<uint32_t>(c * kChunkPairs);
  });
  chunk_of_block = {};
  // Where the bucket of each short length starts.
  std::vector<const Bucket*> bucket_of(kStoredLength + 1, nullptr);
  for (size_t b = 0; b + 1 < buckets_.size(); ++b)
    if (buckets_[b].length <= kStoredLength) bucket_of[buckets_[b].length] = &buckets_[b];
  on_two_threads([&](int, size_t c) {
    ChunkLengths& cursor = lengths[c];
    std::u32string q;
    for (size_t i = c * kChunkPairs, end = std::min(pair_count, i + kChunkPairs); i < end; ++i) {
      if ((repeat_bits[i >> 6] >> (i & 63)) & 1) continue;
      normalize_to_code_points(question_at(i), q);
      const uint32_t n = static_cast<uint32_t>(q.size());
      const uint32_t pos = cursor[n]++;
      sigs_[pos] = signature(q);
      first_pairs_.set(pos, static_cast<uint32_t>(i));
      if (n > kStoredLength) {
        // The second signature, and above it the bits of the first that
        // two or more of the question's characters map to, folded.
        uint32_t sig2 = 0;
        uint64_t seen = 0, twice = 0;
        for (char32_t ch : q) {
          sig2 |= uint32_t{1} << bit2_of(ch);
          const uint64_t bit = uint64_t{1} << bit_of(ch);
          twice |= seen & bit;
          seen |= bit;
        }
        long_sigs_[pos - long_begin_] =
            similarity_detail::fold_twice(twice) << similarity_detail::kSecondBits | sig2;
      } else if (n > 0) {
        // A text with a character outside the BMP (or U+FFFF) is marked by
        // U+FFFF in its first unit and read again when needed.
        const Bucket& bucket = *bucket_of[n];
        char16_t* out = short_texts_.data() + bucket.text_begin + size_t{n} * (pos - bucket.begin);
        bool fits = true;
        for (char32_t ch : q) fits = fits && ch < 0xFFFF;
        if (fits)
          std::copy(q.begin(), q.end(), out);
        else
          out[0] = 0xFFFF;
      }
    }
  });
}

// Gives each short bucket its place in short_texts_ and finds where the
// long questions, which get a second signature instead, begin. Short
// questions (at most kStoredLength code units) keep their normalised text,
// so that the search can score them without reading and normalising them
// again.
void SimilaritySearch::lay_out_texts() {
  size_t units = 0;
  long_begin_ = buckets_.back().begin;
  for (size_t b = 0; b + 1 < buckets_.size(); ++b) {
    buckets_[b].text_begin = units;
    const uint32_t n = buckets_[b].length;
    if (n <= kStoredLength)
      units += size_t{n} * (buckets_[b + 1].begin - buckets_[b].begin);
    else
      long_begin_ = std::min<size_t>(long_begin_, buckets_[b].begin);
  }
  // Fresh pages read as zero; each is first touched by the thread that
  // fills it.
  short_texts_.assign_zero(units);
  long_sigs_.assign_zero(buckets_.back().begin - long_begin_);
}

void SimilaritySearch::collapse_to_huge_pages() const {
  sigs_.collapse_to_huge_pages();
  long_sigs_.collapse_to_huge_pages();
  short_texts_.collapse_to_huge_pages();
}

size_t SimilaritySearch::memory_bytes() const {
  // Sizes, not capacities: reserved but untouched capacity costs no memory.
  return sizeof(*this) + bmp_bits_.size() + bmp_present_.size() * sizeof(uint64_t) +
         other_present_.size() * sizeof(char32_t) + sigs_.size() * sizeof(uint64_t) +
         first_pairs_.memory_bytes() + buckets_.size() * sizeof(Bucket) +
         short_texts_.size() * sizeof(char16_t) + bmp_bits2_.size() +
         long_sigs_.size() * sizeof(uint32_t);
}

unsigned SimilaritySearch::bit_of(char32_t c) const {
  return c < bmp_bits_.size() ? bmp_bits_[c] : hashed_bit(c);
}

unsigned SimilaritySearch::bit2_of(char32_t c) const {
  return c < bmp_bits2_.size() ? bmp_bits2_[c] : hashed_bit2(c);
}

uint64_t SimilaritySearch::signature(std::u32string_view text) const {
  uint64_t sig = 0;
  for (char32_t c : text) sig |= uint64_t{1} << bit_of(c);
  return sig;
}

// Spreads the characters over the 64 signature bits so that each bit is set
// in about as few questions as possible: characters in descending order of the
// number of (sampled) questions holding them, each to the least loaded bit.
// The most common characters thus get bits of their own.
void SimilaritySearch::choose_bits(const std::function<std::string_view(size_t)>& question_at) {
  bmp_bits_.resize(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c) bmp_bits_[c] = static_cast<uint8_t>(hashed_bit(c));
  // Questions of the sample holding each BMP character: a question counts
  // once per distinct character, found by stamping each character with the
  // last question that counted it.
  std::vector<uint32_t> questions_with(0x10000, 0);
  std::vector<uint32_t> counted_in(0x10000, UINT32_MAX);
  const size_t stride = std::max<size_t>(1, pair_count_ / kFrequencySample);
  std::u32string q;
  uint32_t sample = 0;
  for (size_t i = 0; i < pair_count_; i += stride, ++sample) {
    normalize_to_code_points(question_at(i), q);
    for (char32_t c : q)
      if (c < 0x10000 && counted_in[c] != sample) {
        counted_in[c] = sample;
        ++questions_with[c];
      }
  }
  std::vector<std::pair<uint64_t, char32_t>> order;
  for (char32_t c = 0; c < 0x10000; ++c)
    if (questions_with[c] != 0) order.emplace_back(questions_with[c], c);
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  uint64_t load[64] = {};
  for (auto [count, c] : order) {
    unsigned bit = static_cast<unsigned>(std::min_element(load, load + 64) - load);
    load[bit] += count;
    bmp_bits_[c] = static_cast<uint8_t>(bit);
  }
  // The second map spreads the characters that share a first bit over
  // different second bits, so that the two signatures rarely err together.
  bmp_bits2_.resize(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c) bmp_bits2_[c] = static_cast<uint8_t>(hashed_bit2(c));
  constexpr unsigned kBits2 = similarity_detail::kSecondBits;
  std::vector<uint64_t> together(64 * kBits2, 0);
  uint64_t load2[kBits2] = {};
  for (auto [count, c] : order) {
    const unsigned first = bmp_bits_[c];
    unsigned best = 0;
    for (unsigned b = 1; b < kBits2; ++b)
      if (together[first * kBits2 + b] + load2[b] / 64 <
          together[first * kBits2 + best] + load2[best] / 64)
        best = b;
    together[first * kBits2 + best] += count;
    load2[best] += count;
    bmp_bits2_[c] = static_cast<uint8_t>(best);
  }
}

}  // namespace tovix
