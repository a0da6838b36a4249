// The forms of the similarity search's signature scan (plain, popcnt and,
// where the processor has it, AVX-512) keep the same positions with the same
// counts, on random signatures and filters, ranges of every length and
// start (the vector form's tail included).
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "engine/similarity/similarity_signature.h"

namespace tovix::similarity_detail {
namespace {

using Kept = std::vector<std::pair<size_t, size_t>>;

template <typename Scan>
Kept kept_by(Scan&& scan, const std::vector<uint64_t>& sigs, size_t begin, size_t end,
             const SignatureFilter& f) {
  Kept kept;
  auto emit = [&](size_t pos, size_t shared) { kept.emplace_back(pos, shared); };
  scan(sigs.data(), begin, end, f, emit);
  return kept;
}

TEST(SignatureScan, EveryFormKeepsWhatThePlainLoopKeeps) {
  std::mt19937_64 rng(41);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // A signature of a question of `length` characters: at most that many bits.
  auto signature = [&](size_t length, uint64_t favoured) {
    uint64_t sig = 0;
    for (size_t i = 0; i < length; ++i)
      sig |= below(2) == 0 ? favoured & (uint64_t{1} << below(64)) : uint64_t{1} << below(64);
    return sig;
  };
  size_t kept_total = 0, rounds_with_avx512 = 0;
  for (int round = 0; round < 3000; ++round) {
    // The query: how many of its characters map to each bit.
    const size_t query_chars = 1 + below(40);
    unsigned per_bit[64] = {};
    for (size_t i = 0; i < query_chars; ++i) ++per_bit[below(round % 2 == 0 ? 64 : 8)];
    std::vector<uint64_t> levels;
    for (unsigned b = 0; b < 64; ++b)
      for (unsigned k = 0; k < per_bit[b]; ++k) {
        if (levels.size() <= k) levels.push_back(0);
        levels[k] |= uint64_t{1} << b;
      }
    const uint64_t query_sig = levels[0];
    const size_t length = below(30);
    std::vector<uint64_t> sigs(below(60));
    for (uint64_t& sig : sigs) sig = signature(length, query_sig);
    const size_t full = std::min(length, query_chars);
    const SignatureFilter f{levels.data(),
                            levels.size(),
                            length,
                            query_sig,
                            below(full + 2),
                            below(2) == 0,
                            full,
                            length <= query_chars ? query_sig : ~uint64_t{0},
                            length >= query_chars ? query_sig : 0};
    const size_t begin = below(sigs.size() + 1), end = begin + below(sigs.size() - begin + 1);
    const Kept want = kept_by([](auto&&... a) { scan_any(a...); }, sigs, begin, end, f);
    kept_total += want.size();
    ASSERT_EQ(kept_by([](auto&&... a) { scan_any_popcnt(a...); }, sigs, begin, end, f), want)
        << "round " << round;
#ifdef TOVIX_HAVE_SCAN_AVX512
    if (have_avx512_popcnt()) {
      ++rounds_with_avx512;
      ASSERT_EQ(kept_by([](auto&&... a) { scan_avx512(a...); }, sigs, begin, end, f), want)
          << "round " << round;
    }
#endif
  }
  EXPECT_GT(kept_total, 1000u);  // the filters kept positions, not only dropped them
  if (rounds_with_avx512 == 0) GTEST_LOG_(INFO) << "no AVX-512 here: that form was not run";
}

}  // namespace
}  // namespace tovix::similarity_detail
