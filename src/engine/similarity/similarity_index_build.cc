// Building the similarity search's index: normalise every question once,
// deduplicate, sign and group the distinct questions by length (see
// similarity_search.h).
#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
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
constexpr size_t kFrequencySample = 1 << 19;
}  // namespace

// What deduplication needs of one normalised question.
struct SimilaritySearch::Digest {
  uint64_t hash;
  uint64_t sig;
  uint32_t length;
};

// Digests of one chunk of pairs, with the characters seen in them.
struct SimilaritySearch::Chunk {
  std::vector<Digest> digests;
  std::vector<uint64_t> bmp_present;
  std::vector<char32_t> other_present;
  std::exception_ptr failure;
};

void SimilaritySearch::digest_chunk(size_t begin, size_t end,
                                    const std::function<std::string_view(size_t)>& question_at,
                                    Chunk& out) const {
  try {
    out.digests.clear();
    out.bmp_present.assign(0x10000 / 64, 0);
    out.other_present.clear();
    std::u32string q;
    for (size_t i = begin; i < end; ++i) {
      normalize_to_code_points(question_at(i), q);
      if (q.size() >= UINT32_MAX) throw std::length_error("question too long for the search");
      for (char32_t c : q) {
        if (c < 0x10000)
          out.bmp_present[c >> 6] |= uint64_t{1} << (c & 63);
        else
          out.other_present.push_back(c);
      }
      out.digests.push_back(Digest{absl::HashOf(std::u32string_view(q)), signature(q),
                                   static_cast<uint32_t>(q.size())});
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
}

SimilaritySearch::SimilaritySearch(size_t pair_count,
                                   const std::function<std::string_view(size_t)>& question_at)
    : pair_count_(pair_count), question_at_(question_at) {
  if (pair_count >= UINT32_MAX) throw std::length_error("too many pairs for the similarity search");
  choose_bits(question_at);
  bmp_present_.assign(0x10000 / 64, 0);

  // Deduplicate normalised questions with an open-addressing table of
  // distinct ids + 1, each beside 32 low bits of its hash, at most two thirds
  // full. Entries whose hash bits, length and signature match are compared
  // as texts. The table is sized once; (hash * capacity) >> 64 maps a hash
  // onto it.
  const size_t capacity = std::max<size_t>(16, pair_count + pair_count / 2);
  HugeVector<uint64_t> table(capacity, 0);  // (low hash bits << 32) | (id + 1)
  HugeVector<uint32_t> lengths;
  HugeVector<uint64_t> sigs;
  HugeVector<uint32_t> firsts;
  // Reserved address space is only paid for as it is used.
  lengths.reserve(pair_count);
  sigs.reserve(pair_count);
  firsts.reserve(pair_count);
  std::u32string q, other;
  auto insert = [&](size_t i, const Digest& d) {
    size_t slot = static_cast<size_t>((static_cast<unsigned __int128>(d.hash) * capacity) >> 64);
    bool normalized = false;
    const uint64_t tag = uint64_t{static_cast<uint32_t>(d.hash)} << 32;
    for (; table[slot] != 0; slot = slot + 1 == capacity ? 0 : slot + 1) {
      // Other bits of the hash first, kept in the slot: most slots of other
      // texts are passed over without reading their length and signature.
      if ((table[slot] & ~uint64_t{0xFFFFFFFF}) != tag) continue;
      const uint32_t id = static_cast<uint32_t>(table[slot]) - 1;
      if (lengths[id] != d.length || sigs[id] != d.sig) continue;
      const std::string_view raw = question_at(i);
      const std::string_view first_raw = question_at(firsts[id]);
      if (raw == first_raw) return;
      if (!normalized) {
        normalize_to_code_points(raw, q);
        normalized = true;
      }
      normalize_to_code_points(first_raw, other);
      if (other == q) return;
    }
    table[slot] = tag | (static_cast<uint32_t>(firsts.size()) + 1);
    lengths.push_back(d.length);
    sigs.push_back(d.sig);
    firsts.push_back(static_cast<uint32_t>(i));
  };

  // Digesting (normalising, hashing) runs one chunk ahead on a second thread
  // while the current chunk is inserted.
  constexpr size_t kChunk = 1 << 16;
  const size_t chunk_count = (pair_count + kChunk - 1) / kChunk;
  Chunk chunks[2];
  auto digest = [&](size_t c) {
    digest_chunk(c * kChunk, std::min(pair_count, (c + 1) * kChunk), question_at, chunks[c & 1]);
  };
  if (chunk_count > 0) digest(0);
  for (size_t c = 0; c < chunk_count; ++c) {
    Chunk& chunk = chunks[c & 1];
    auto insert_chunk = [&] {
      if (chunk.failure) std::rethrow_exception(chunk.failure);
      // The table slots of the digests a little ahead are fetched into the
      // cache while the current one is inserted.
      // A little nearer, a repeated question's entry found in its home slot
      // has its length, signature and first pair fetched too.
      constexpr size_t kAhead = 16, kEntryAhead = 8;
      const auto& digests = chunk.digests;
      auto home = [&](const Digest& d) {
        return static_cast<size_t>((static_cast<unsigned __int128>(d.hash) * capacity) >> 64);
      };
      for (size_t k = 0; k < digests.size(); ++k) {
        if (k + kAhead < digests.size()) __builtin_prefetch(&table[home(digests[k + kAhead])]);
        if (k + kEntryAhead < digests.size()) {
          const Digest& d = digests[k + kEntryAhead];
          const uint64_t entry = table[home(d)];
          if (entry != 0 && (entry >> 32) == static_cast<uint32_t>(d.hash)) {
            const uint32_t id = static_cast<uint32_t>(entry) - 1;
            __builtin_prefetch(&lengths[id]);
            __builtin_prefetch(&sigs[id]);
            __builtin_prefetch(&firsts[id]);
          }
        }
        insert(c * kChunk + k, digests[k]);
      }
      for (size_t w = 0; w < bmp_present_.size(); ++w) bmp_present_[w] |= chunk.bmp_present[w];
      for (char32_t ch : chunk.other_present) mark_present(ch);
    };
    if (c + 1 < chunk_count)
      run_in_parallel(insert_chunk, [&] { digest(c + 1); });
    else
      insert_chunk();
  }
  for (Chunk& chunk : chunks) chunk = Chunk{};
  HugeVector<uint64_t>().swap(table);
  std::sort(other_present_.begin(), other_present_.end());
  other_present_.erase(std::unique(other_present_.begin(), other_present_.end()),
                       other_present_.end());
  other_present_.shrink_to_fit();

  // Group by length: bucket starts, then each id's position (kept in
  // `lengths`, overwritten in place), in order of first pair inside a bucket.
  std::map<uint32_t, uint32_t> count_by_length;
  for (uint32_t len : lengths) ++count_by_length[len];
  uint32_t next = 0;
  for (auto& [len, count] : count_by_length) {
    buckets_.push_back(Bucket{len, next});
    uint32_t c = count;
    count = next;  // now the cursor of this length
    next += c;
  }
  buckets_.push_back(Bucket{UINT32_MAX, next});
  for (uint32_t& len : lengths) len = count_by_length[len]++;
  const HugeVector<uint32_t>& position = lengths;

  // Move every id's signature and first pair to its position: one array at
  // a time into a new one. Ids are read in order and each length's
  // positions are written in order, so unlike following the permutation's
  // cycles (a chain of dependent cache misses) the accesses stream.
  sigs_.resize(position.size());
  for (size_t id = 0; id < position.size(); ++id) sigs_[position[id]] = sigs[id];
  HugeVector<uint64_t>().swap(sigs);
  first_pairs_.resize(position.size());
  for (size_t id = 0; id < position.size(); ++id) first_pairs_[position[id]] = firsts[id];
  buckets_.shrink_to_fit();
  // Ids were given out in reading order: the texts are stored visiting
  // their questions in that order, through the files front to back.
  store_texts_and_second_signatures(firsts, position);
}

// Keeps the normalised text of every short question, so that the search can
// score it without reading and normalising the question again; a short
// question holds at most kStoredLength code units. A text with a character
// outside the BMP (or U+FFFF) is marked by U+FFFF in its first unit and
// read again when needed. Longer questions get a second, 32-bit signature.
void SimilaritySearch::store_texts_and_second_signatures(const HugeVector<uint32_t>& firsts,
                                                         const HugeVector<uint32_t>& position) {
  size_t units = 0;
  long_begin_ = buckets_.back().begin;
  uint32_t max_length = 0;
  for (size_t b = 0; b + 1 < buckets_.size(); ++b) {
    buckets_[b].text_begin = units;
    const uint32_t n = buckets_[b].length;
    max_length = std::max(max_length, n);
    if (n <= kStoredLength)
      units += size_t{n} * (buckets_[b + 1].begin - buckets_[b].begin);
    else
      long_begin_ = std::min<size_t>(long_begin_, buckets_[b].begin);
  }
  short_texts_.assign(units, 0);
  long_sigs_.assign(buckets_.back().begin - long_begin_, 0);
  // Where the bucket of each short length starts.
  std::vector<const Bucket*> bucket_of(std::min(max_length, kStoredLength) + 1, nullptr);
  for (size_t b = 0; b + 1 < buckets_.size(); ++b)
    if (buckets_[b].length <= kStoredLength) bucket_of[buckets_[b].length] = &buckets_[b];
  // Each id's normalised length is its bucket's.
  auto fill = [&](size_t begin_id, size_t end_id) {
    std::u32string q;
    for (size_t id = begin_id; id < end_id; ++id) {
      normalize_to_code_points(question_at_(firsts[id]), q);
      const size_t pos = position[id];
      const uint32_t n = static_cast<uint32_t>(q.size());
      if (n == 0) continue;
      if (n > kStoredLength) {
        uint32_t sig2 = 0;
        for (char32_t c : q) sig2 |= uint32_t{1} << bit2_of(c);
        long_sigs_[pos - long_begin_] = sig2;
        continue;
      }
      const Bucket& bucket = *bucket_of[n];
      char16_t* out = short_texts_.data() + bucket.text_begin + size_t{n} * (pos - bucket.begin);
      bool fits = true;
      for (char32_t c : q) fits = fits && c < 0xFFFF;
      if (fits)
        std::copy(q.begin(), q.end(), out);
      else
        out[0] = 0xFFFF;
    }
  };
  // Two threads, each taking half of the ids.
  const size_t split = firsts.size() / 2;
  run_in_parallel([&] { fill(0, split); }, [&] { fill(split, firsts.size()); });
}

size_t SimilaritySearch::memory_bytes() const {
  // Sizes, not capacities: reserved but untouched capacity costs no memory.
  return sizeof(*this) + bmp_bits_.size() + bmp_present_.size() * sizeof(uint64_t) +
         other_present_.size() * sizeof(char32_t) + sigs_.size() * sizeof(uint64_t) +
         first_pairs_.size() * sizeof(uint32_t) + buckets_.size() * sizeof(Bucket) +
         short_texts_.size() * sizeof(char16_t) + bmp_bits2_.size() +
         long_sigs_.size() * sizeof(uint32_t);
}

void SimilaritySearch::mark_present(char32_t c) {
  if (c < 0x10000)
    bmp_present_[c >> 6] |= uint64_t{1} << (c & 63);
  else
    other_present_.push_back(c);
  if (other_present_.size() >= (1 << 20)) {  // keep the list short while building
    std::sort(other_present_.begin(), other_present_.end());
    other_present_.erase(std::unique(other_present_.begin(), other_present_.end()),
                         other_present_.end());
  }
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
  absl::flat_hash_map<char32_t, uint64_t> questions_with;
  const size_t stride = std::max<size_t>(1, pair_count_ / kFrequencySample);
  std::u32string q;
  for (size_t i = 0; i < pair_count_; i += stride) {
    normalize_to_code_points(question_at(i), q);
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    for (char32_t c : q)
      if (c < 0x10000) ++questions_with[c];
  }
  std::vector<std::pair<uint64_t, char32_t>> order;
  order.reserve(questions_with.size());
  for (auto [c, count] : questions_with) order.emplace_back(count, c);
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
  std::vector<uint64_t> together(64 * 32, 0);
  uint64_t load2[32] = {};
  for (auto [count, c] : order) {
    const unsigned first = bmp_bits_[c];
    unsigned best = 0;
    for (unsigned b = 1; b < 32; ++b)
      if (together[first * 32 + b] + load2[b] / 64 < together[first * 32 + best] + load2[best] / 64)
        best = b;
    together[first * 32 + best] += count;
    load2[best] += count;
    bmp_bits2_[c] = static_cast<uint8_t>(best);
  }
}

}  // namespace tovix
