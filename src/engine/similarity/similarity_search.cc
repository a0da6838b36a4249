// Querying the similarity search: the best pair for a segment, with exact
// pruning by signatures and shared-character bounds (see similarity_search.h).
#include "engine/similarity/similarity_search.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/two_threads.h"
#include "engine/similarity/ngram_filter.h"
#include "engine/similarity/normalize.h"
#include "engine/similarity/similarity.h"
#include "engine/similarity/similarity_signature.h"

namespace tovix {

using similarity_detail::QueryBits;
using similarity_detail::SignatureFilter;

namespace {

constexpr double kContainmentBonus = 0.1;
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

struct Candidate {
  double bound;
  uint32_t pair;
  uint32_t bucket;
  uint32_t pos;
};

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
  std::sort(tiers.begin(), tiers.end(),
            [](const auto& x, const auto& y) { return x.first > y.first; });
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

}  // namespace

struct SimilaritySearch::Part {
  const std::u32string* u;
  const QueryBits* bits;
  double threshold;
  // False when u lies inside no question: then only questions shorter than u
  // can earn the containment bonus.
  bool u_may_lie_inside;
  const std::vector<uint32_t>* order;  // buckets to look at, highest bound first
  size_t index, parts;                 // this part takes share `index` of `parts` of each bucket
  std::atomic<double>* shared_best;
};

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

bool SimilaritySearch::is_present(char32_t c) const {
  if (c < 0x10000) return (bmp_present_[c >> 6] >> (c & 63)) & 1;
  return std::binary_search(other_present_.begin(), other_present_.end(), c);
}

SimilaritySearch::Best SimilaritySearch::find_best(std::string_view user_text, double threshold,
                                                   const NgramFilter* ngrams) const {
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

  const bool u_may_lie_inside = ngrams == nullptr || ngrams->may_lie_inside_some_text(u);
  // Lengths that can reach the threshold at best (all shared, bonus added
  // where it is possible) form one run of buckets: the bound rises with n up
  // to m and falls after.
  size_t first = buckets_.size() - 1, last = 0;
  for (size_t b = 0; b + 1 < buckets_.size(); ++b) {
    const size_t n = buckets_[b].length;
    const double best_possible = ratio_from_matches(std::min(m, n), m + n) +
                                 (n < m || u_may_lie_inside ? kContainmentBonus : 0.0);
    if (best_possible < threshold) continue;
    first = std::min(first, b);
    last = b + 1;
  }
  if (first >= last) return {std::nullopt, 0.0};

  // Buckets in order of the best score their length allows, so that a good
  // score is found early and raises the bar for the buckets after it.
  std::vector<uint32_t> order;
  size_t span = 0;
  for (size_t b = first; b < last; ++b) {
    order.push_back(static_cast<uint32_t>(b));
    span += buckets_[b + 1].begin - buckets_[b].begin;
  }
  auto best_possible = [&](uint32_t b) {
    const size_t n = buckets_[b].length;
    return ratio_from_matches(std::min(m, n), m + n) +
           (n < m || u_may_lie_inside ? kContainmentBonus : 0.0);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return best_possible(x) > best_possible(y); });

  std::atomic<double> shared_best{0.0};
  Part whole{&u, &bits, threshold, u_may_lie_inside, &order, 0, 1, &shared_best};
  Best result;
  if (span < kSplitAbove) {
    result = search_range(whole);
  } else {
    Part low = whole, high = whole;
    low.parts = high.parts = 2;
    high.index = 1;
    Best low_best, high_best;
    run_in_parallel([&] { low_best = search_range(low); }, [&] { high_best = search_range(high); });
    // Merge: higher score, then earlier pair.
    result = low_best;
    if (high_best.pair && (!low_best.pair || high_best.score > low_best.score ||
                           (high_best.score == low_best.score && *high_best.pair < *low_best.pair)))
      result = high_best;
  }
  if (!result.pair || result.score < threshold) return {std::nullopt, result.score};
  return result;
}

// Searches the positions of one part, bucket by bucket; returns its best
// pair (set whenever a score above 0 was found) and score.
SimilaritySearch::Best SimilaritySearch::search_range(const Part& part) const {
  const std::u32string& u = *part.u;
  const size_t m = u.size();
  const QueryBits& bits = *part.bits;
  const double threshold = part.threshold;

  Best best{std::nullopt, 0.0};
  // The score a pair must reach to matter: the threshold, or the best score
  // found so far by either part (reaching it may still win a tie).
  auto bar = [&] {
    return std::max({threshold, best.score, part.shared_best->load(std::memory_order_relaxed)});
  };
  // True when a pair with upper bound `bound` cannot beat the best so far.
  auto beaten = [&](double bound, uint32_t pair) {
    if (bound < threshold || bound < part.shared_best->load(std::memory_order_relaxed)) return true;
    if (bound < best.score) return true;
    return bound == best.score && best.pair && pair > *best.pair;
  };

  std::vector<Candidate> candidates;
  SharedCounter counter(u);
  RatioMatcher matcher(u);
  std::u32string short_text, q;
  for (const uint32_t b : *part.order) {
    const size_t bucket_size = buckets_[b + 1].begin - buckets_[b].begin;
    const size_t begin = buckets_[b].begin + bucket_size * part.index / part.parts;
    const size_t end = buckets_[b].begin + bucket_size * (part.index + 1) / part.parts;
    const uint32_t n = buckets_[b].length;
    const size_t total = m + n;
    const size_t full = std::min<size_t>(m, n);
    const bool bonus_possible = n < m || part.u_may_lie_inside;
    const double need = bar();
    // Buckets come by falling best possible score: once one cannot reach
    // the bar, no later one can.
    if (ratio_from_matches(full, total) + (bonus_possible ? kContainmentBonus : 0.0) < need) break;
    if (begin >= end) continue;
    // Fewest shared characters that can reach the bar without bonus.
    size_t plain_need = 0;
    while (plain_need <= full && ratio_from_matches(plain_need, total) < need) ++plain_need;
    const bool bonus_ok =
        bonus_possible && ratio_from_matches(full, total) + kContainmentBonus >= need;
    if (plain_need > full && !bonus_ok) continue;
    // Containment: a shorter question must use only u's bits, and a longer
    // one must hold all of them.
    const uint64_t subset_of = n <= m ? bits.sig : ~uint64_t{0};
    const uint64_t superset_of = n >= m ? bits.sig : 0;
    const bool stored = n > 0 && n <= kStoredLength && counter.usable();
    const char16_t* texts = short_texts_.data() + buckets_[b].text_begin;
    candidates.clear();
    auto emit = [&](size_t pos, size_t shared) {
      size_t s = std::min(shared, full);
      const uint64_t sig = sigs_[pos];
      bool may_contain = bonus_possible && (sig & ~subset_of) == 0 && (superset_of & ~sig) == 0;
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
        // Tighter: count only characters of u with both bits present, and
        // each once unless two of the question's characters may share its
        // first bit.
        const uint32_t sig2 = long_sigs_[pos - long_begin_];
        constexpr unsigned kFold = similarity_detail::kSecondBits;
        size_t both = 0;
        for (const QueryBits::Char& ch : bits.chars)
          if (((sig >> ch.bit) & (sig2 >> ch.bit2) & 1) != 0)
            both += ((sig2 >> (kFold + ch.bit % kFold)) & 1) != 0 ? ch.count : 1;
        s = std::min(s, both);
        if (s < plain_need && !(bonus_ok && s >= full && may_contain)) return;
      }
      double bound = ratio_from_matches(s, total);
      if (s == full && may_contain) bound = ratio_from_matches(full, total) + kContainmentBonus;
      candidates.push_back(Candidate{bound, first_pairs_[pos], b, static_cast<uint32_t>(pos)});
    };
    const SignatureFilter filter{bits.levels.data(), bits.levels.size(), n,    bits.sig,
                                 plain_need,         bonus_ok,           full, subset_of,
                                 superset_of};
    similarity_detail::scan_fastest(sigs_.data(), begin, end, filter, emit);
    order_by_bound(candidates);

    for (const Candidate& c : candidates) {
      if (beaten(c.bound, c.pair)) {
        if (c.bound < best.score || c.bound < threshold) break;  // sorted: all later lose too
        continue;
      }
      if (!stored_text(c.bucket, c.pos, q)) normalize_to_code_points(question_at_(c.pair), q);
      const size_t shared = matcher.load(q);
      // Every character of the shorter text occurs in the longer: necessary
      // for one to lie inside the other.
      const bool may_contain = shared == full && bonus_possible;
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
  }
  return best;
}

}  // namespace tovix
