// Similarity search over all pairs, with exact pruning (see similarity_search.h).
#include "engine/similarity_search.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/normalize.h"
#include "engine/similarity.h"

namespace tovix {
namespace {

constexpr double kContainmentBonus = 0.1;
constexpr size_t kFrequencySample = 1 << 19;
// Below this many distinct questions to look at, one thread does the work.
constexpr size_t kSplitAbove = 4096;

bool contains(std::u32string_view haystack, std::u32string_view needle) {
  return haystack.find(needle) != std::u32string_view::npos;
}

// Raises `target` to `value` if it is lower.
void raise_to(std::atomic<double>& target, double value) {
  double seen = target.load(std::memory_order_relaxed);
  while (seen < value && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

unsigned hashed_bit(char32_t c) {
  return static_cast<unsigned>((static_cast<uint64_t>(c) * 0x9E3779B97F4A7C15ULL) >> 58);
}

unsigned hashed_bit2(char32_t c) {
  return static_cast<unsigned>((static_cast<uint64_t>(c) * 0xC2B2AE3D27D4EB4FULL) >> 59);
}

// Per-query signature filter. Every character of u maps to a bit; level k
// holds the bits that k or more characters of u map to. For a question whose
// signature is `sig`, each character the two texts share is a character of u
// whose bit is in sig, so sum over k of popcount(sig & level[k]) bounds the
// number of shared characters.
struct QueryBits {
  uint64_t sig = 0;
  std::vector<uint64_t> levels;
  // For the second signature of long questions: each distinct character of
  // u (that some question holds) with its two bits and its count in u. A
  // shared character has both bits set in the question's two signatures.
  struct Char {
    uint8_t bit, bit2;
    uint32_t count;
  };
  std::vector<Char> chars;
};

#if defined(__x86_64__) || defined(__i386__)
#define TOVIX_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define TOVIX_TARGET_POPCNT
#endif

}  // namespace

struct SimilaritySearch::Part {
  const std::u32string* u;
  const QueryBits* bits;
  double threshold;
  size_t begin_bucket, end_bucket;  // buckets to look at
  size_t begin_pos, end_pos;        // positions of this part
  std::atomic<double>* shared_best;
};

namespace {

struct Candidate {
  double bound;
  uint32_t pair;
  uint32_t bucket;
  uint32_t pos;
};

// Collects the positions in [begin, end) whose signature bound reaches
// `plain_need`, or, when the bonus may lift them, `full` with a signature
// that allows containment. kLevels > 0 fixes the number of levels (the
// common cases, unrolled); 0 takes it from `level_count`.
template <size_t kLevels, typename Emit>
inline void scan_signatures(const uint64_t* sigs, size_t begin, size_t end, const uint64_t* levels,
                            size_t level_count, size_t plain_need, bool bonus_ok, size_t full,
                            uint64_t subset_of, uint64_t superset_of, Emit& emit) {
  const size_t count = kLevels > 0 ? kLevels : level_count;
  for (size_t pos = begin; pos < end; ++pos) {
    const uint64_t sig = sigs[pos];
    size_t shared = 0;
    for (size_t k = 0; k < count; ++k) shared += __builtin_popcountll(sig & levels[k]);
    if (shared >= plain_need) {
      emit(pos, shared);
    } else if (bonus_ok && shared >= full && (sig & ~subset_of) == 0 &&
               (superset_of & ~sig) == 0) {
      emit(pos, shared);
    }
  }
}

template <typename Emit>
inline void scan_any(const uint64_t* sigs, size_t begin, size_t end, const uint64_t* levels,
                     size_t level_count, size_t plain_need, bool bonus_ok, size_t full,
                     uint64_t subset_of, uint64_t superset_of, Emit& emit) {
  switch (level_count) {
    case 1:
      return scan_signatures<1>(sigs, begin, end, levels, 1, plain_need, bonus_ok, full, subset_of,
                                superset_of, emit);
    case 2:
      return scan_signatures<2>(sigs, begin, end, levels, 2, plain_need, bonus_ok, full, subset_of,
                                superset_of, emit);
    case 3:
      return scan_signatures<3>(sigs, begin, end, levels, 3, plain_need, bonus_ok, full, subset_of,
                                superset_of, emit);
    default:
      return scan_signatures<0>(sigs, begin, end, levels, level_count, plain_need, bonus_ok, full,
                                subset_of, superset_of, emit);
  }
}

// The same, compiled for processors with the popcnt instruction.
template <typename Emit>
TOVIX_TARGET_POPCNT void scan_any_popcnt(const uint64_t* sigs, size_t begin, size_t end,
                                         const uint64_t* levels, size_t level_count,
                                         size_t plain_need, bool bonus_ok, size_t full,
                                         uint64_t subset_of, uint64_t superset_of, Emit& emit) {
  scan_any(sigs, begin, end, levels, level_count, plain_need, bonus_ok, full, subset_of,
           superset_of, emit);
}

// Orders candidates by bound, highest first, so that a good score is found
// early and the rest can be cut off. The bounds take few distinct values (one
// per shared count and length), so many candidates are ordered by counting;
// the order among equal bounds does not matter for the result.
void order_by_bound(std::vector<Candidate>& candidates) {
  auto higher = [](const Candidate& x, const Candidate& y) {
    return x.bound != y.bound ? x.bound > y.bound : x.pair < y.pair;
  };
  if (candidates.size() < 1024) {
    std::sort(candidates.begin(), candidates.end(), higher);
    return;
  }
  absl::flat_hash_map<double, size_t> start;
  for (const Candidate& c : candidates) ++start[c.bound];
  std::vector<std::pair<double, size_t>> tiers(start.begin(), start.end());
  std::sort(tiers.begin(), tiers.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  size_t next = 0;
  for (const auto& [bound, count] : tiers) {
    start[bound] = next;
    next += count;
  }
  std::vector<Candidate> ordered(candidates.size());
  for (const Candidate& c : candidates) ordered[start[c.bound]++] = c;
  candidates.swap(ordered);
}

// Exact shared-character counts of u and texts kept as BMP code units,
// through a table from BMP characters to u's distinct characters.
class SharedCounter {
 public:
  explicit SharedCounter(std::u32string_view u) : slot_(0x10000, 0) {
    for (char32_t c : u) {
      if (c >= 0x10000) continue;  // kept texts hold BMP characters only
      if (slot_[c] == 0) {
        if (count_.size() == 0xFFFF) {
          usable_ = false;
          return;
        }
        count_.push_back(0);
        slot_[c] = static_cast<uint16_t>(count_.size());
      }
      ++count_[slot_[c] - 1];
    }
    used_.assign(count_.size(), 0);
  }

  bool usable() const { return usable_; }

  // Characters u and the text share, counted with multiplicity.
  size_t shared(const char16_t* units, size_t n) {
    size_t total = 0;
    for (size_t k = 0; k < n; ++k) {
      const uint16_t s = slot_[units[k]];
      if (s != 0 && used_[s - 1] < count_[s - 1]) {
        ++used_[s - 1];
        ++total;
      }
    }
    for (size_t k = 0; k < n; ++k) {
      const uint16_t s = slot_[units[k]];
      if (s != 0) used_[s - 1] = 0;
    }
    return total;
  }

 private:
  std::vector<uint16_t> slot_;
  std::vector<uint32_t> count_, used_;
  bool usable_ = true;
};

bool have_popcnt() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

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
    std::thread ahead;
    if (c + 1 < chunk_count) ahead = std::thread(digest, c + 1);
    Chunk& chunk = chunks[c & 1];
    try {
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
    } catch (...) {
      if (ahead.joinable()) ahead.join();
      throw;
    }
    if (ahead.joinable()) ahead.join();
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
  std::exception_ptr failure;
  std::thread helper([&] {
    try {
      fill(split, firsts.size());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    fill(0, split);
  } catch (...) {
    helper.join();
    throw;
  }
  helper.join();
  if (failure) std::rethrow_exception(failure);
}

bool SimilaritySearch::stored_text(size_t bucket, size_t pos, std::u32string& out) const {
  const uint32_t n = buckets_[bucket].length;
  if (n == 0) {
    out.clear();
    return true;
  }
  if (n > kStoredLength) return false;
  const char16_t* units =
      short_texts_.data() + buckets_[bucket].text_begin + (pos - buckets_[bucket].begin) * n;
  if (units[0] == 0xFFFF) return false;
  out.assign(units, units + n);
  return true;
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

bool SimilaritySearch::is_present(char32_t c) const {
  if (c < 0x10000) return (bmp_present_[c >> 6] >> (c & 63)) & 1;
  return std::binary_search(other_present_.begin(), other_present_.end(), c);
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

SimilaritySearch::Best SimilaritySearch::find_best(std::string_view user_text,
                                                   double threshold) const {
  std::u32string u;
  normalize_to_code_points(user_text, u);
  const size_t m = u.size();

  QueryBits bits;
  {
    unsigned per_bit[64] = {};
    // Characters no question holds cannot be shared; they only lengthen u.
    for (char32_t c : u)
      if (is_present(c)) ++per_bit[bit_of(c)];
    unsigned most = *std::max_element(per_bit, per_bit + 64);
    bits.levels.assign(most, 0);
    for (unsigned b = 0; b < 64; ++b) {
      if (per_bit[b] > 0) bits.sig |= uint64_t{1} << b;
      for (unsigned k = 0; k < per_bit[b]; ++k) bits.levels[k] |= uint64_t{1} << b;
    }
    std::u32string sorted;
    for (char32_t c : u)
      if (is_present(c)) sorted.push_back(c);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      bits.chars.push_back(QueryBits::Char{static_cast<uint8_t>(bit_of(sorted[i])),
                                           static_cast<uint8_t>(bit2_of(sorted[i])),
                                           static_cast<uint32_t>(j - i)});
      i = j;
    }
  }

  // Lengths that can reach the threshold at best (all shared, bonus added)
  // form one run of buckets: the bound rises with n up to m and falls after.
  size_t first = buckets_.size() - 1, last = 0;
  for (size_t b = 0; b + 1 < buckets_.size(); ++b) {
    const size_t n = buckets_[b].length;
    const double best_possible = ratio_from_matches(std::min(m, n), m + n) + kContainmentBonus;
    if (best_possible < threshold) continue;
    first = std::min(first, b);
    last = b + 1;
  }
  if (first >= last) return {std::nullopt, 0.0};

  std::atomic<double> shared_best{0.0};
  Part whole{&u, &bits, threshold, first, last, buckets_[first].begin, buckets_[last].begin,
             &shared_best};
  const size_t span = whole.end_pos - whole.begin_pos;
  Best result;
  if (span < kSplitAbove) {
    result = search_range(whole);
  } else {
    Part low = whole, high = whole;
    low.end_pos = high.begin_pos = whole.begin_pos + span / 2;
    Best high_best;
    std::exception_ptr failure;
    std::thread helper([&] {
      try {
        high_best = search_range(high);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    Best low_best;
    try {
      low_best = search_range(low);
    } catch (...) {
      helper.join();
      throw;
    }
    helper.join();
    if (failure) std::rethrow_exception(failure);
    // Merge: higher score, then earlier pair.
    result = low_best;
    if (high_best.pair &&
        (!low_best.pair || high_best.score > low_best.score ||
         (high_best.score == low_best.score && *high_best.pair < *low_best.pair)))
      result = high_best;
  }
  if (!result.pair || result.score < threshold) return {std::nullopt, result.score};
  return result;
}

// Searches the positions of one part; returns its best pair (set whenever a
// score above 0 was found) and score.
SimilaritySearch::Best SimilaritySearch::search_range(const Part& part) const {
  const std::u32string& u = *part.u;
  const size_t m = u.size();
  const QueryBits& bits = *part.bits;
  const double threshold = part.threshold;

  std::vector<Candidate> candidates;
  SharedCounter counter(u);
  std::u32string short_text;
  for (size_t b = part.begin_bucket; b < part.end_bucket; ++b) {
    const size_t begin = std::max<size_t>(buckets_[b].begin, part.begin_pos);
    const size_t end = std::min<size_t>(buckets_[b + 1].begin, part.end_pos);
    if (begin >= end) continue;
    const uint32_t n = buckets_[b].length;
    const size_t total = m + n;
    const size_t full = std::min<size_t>(m, n);
    // Fewest shared characters that can reach the threshold without bonus.
    size_t plain_need = 0;
    while (plain_need <= full && ratio_from_matches(plain_need, total) < threshold) ++plain_need;
    const bool bonus_ok = ratio_from_matches(full, total) + kContainmentBonus >= threshold;
    if (plain_need > full && !bonus_ok) continue;
    // Containment: a shorter question must use only u's bits, and a longer
    // one must hold all of them.
    const uint64_t subset_of = n <= m ? bits.sig : ~uint64_t{0};
    const uint64_t superset_of = n >= m ? bits.sig : 0;
    const bool stored = n > 0 && n <= kStoredLength && counter.usable();
    const char16_t* texts = short_texts_.data() + buckets_[b].text_begin;
    auto emit = [&](size_t pos, size_t shared) {
      size_t s = std::min(shared, full);
      const uint64_t sig = sigs_[pos];
      bool may_contain = (sig & ~subset_of) == 0 && (superset_of & ~sig) == 0;
      const char16_t* units = stored ? texts + (pos - buckets_[b].begin) * n : nullptr;
      if (units && units[0] != 0xFFFF) {
        // Short question kept as text: count exactly, and when only the
        // bonus could lift it, test containment right away.
        const size_t exact = counter.shared(units, n);
        s = std::min(s, exact);
        may_contain = may_contain && exact == full;
        if (may_contain && s < plain_need) {
          short_text.assign(units, units + n);
          may_contain = n <= m ? contains(u, short_text) : contains(short_text, u);
        }
        if (s < plain_need && !(bonus_ok && may_contain)) return;
      } else if (pos >= long_begin_) {
        // Tighter: count only characters of u with both bits present.
        const uint32_t sig2 = long_sigs_[pos - long_begin_];
        size_t both = 0;
        for (const QueryBits::Char& ch : bits.chars)
          if (((sig >> ch.bit) & (sig2 >> ch.bit2) & 1) != 0) both += ch.count;
        s = std::min(s, both);
        if (s < plain_need && !(bonus_ok && s >= full && may_contain)) return;
      }
      double bound = ratio_from_matches(s, total);
      if (s == full && may_contain) bound = ratio_from_matches(full, total) + kContainmentBonus;
      candidates.push_back(Candidate{bound, first_pairs_[pos], static_cast<uint32_t>(b),
                                     static_cast<uint32_t>(pos)});
    };
    if (have_popcnt())
      scan_any_popcnt(sigs_.data(), begin, end, bits.levels.data(), bits.levels.size(),
                      plain_need, bonus_ok, full, subset_of, superset_of, emit);
    else
      scan_any(sigs_.data(), begin, end, bits.levels.data(), bits.levels.size(), plain_need,
               bonus_ok, full, subset_of, superset_of, emit);
  }
  order_by_bound(candidates);

  Best best{std::nullopt, 0.0};
  // True when a pair with upper bound `bound` cannot beat the best so far.
  auto beaten = [&](double bound, uint32_t pair) {
    if (bound < threshold || bound < part.shared_best->load(std::memory_order_relaxed)) return true;
    if (bound < best.score) return true;
    return bound == best.score && best.pair && pair > *best.pair;
  };
  RatioMatcher matcher(u);
  std::u32string q;
  for (const Candidate& c : candidates) {
    if (beaten(c.bound, c.pair)) {
      if (c.bound < best.score || c.bound < threshold) break;  // sorted: all later lose too
      continue;
    }
    if (!stored_text(c.bucket, c.pos, q)) normalize_to_code_points(question_at_(c.pair), q);
    const size_t n = q.size();
    const size_t total = m + n;
    const size_t full = std::min(m, n);
    const size_t shared = matcher.load(q);
    // Every character of the shorter text occurs in the longer: necessary
    // for one to lie inside the other.
    const bool may_contain = shared == full;
    const double bound = may_contain ? ratio_from_matches(full, total) + kContainmentBonus
                                     : ratio_from_matches(shared, total);
    if (beaten(bound, c.pair)) continue;
    double score = ratio_from_matches(matcher.matches(), total);
    if (may_contain && (n <= m ? contains(u, q) : contains(q, u))) score += kContainmentBonus;
    if (score > best.score || (score == best.score && best.pair && c.pair < *best.pair)) {
      best = Best{c.pair, score};
      raise_to(*part.shared_best, score);
    }
  }
  return best;
}

}  // namespace tovix
