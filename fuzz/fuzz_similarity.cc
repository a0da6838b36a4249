// The similarity ratio and the best-answer search against their literal
// twins: tovix::similarity against reference::similarity on two normalised
// texts, and SimilaritySearch::find_best against reference::find_best on a
// small base, at the thresholds 0, 0.3, 0.55 and 0.9, with and without the
// questions' NgramFilter. Scores must be the same doubles and the pair the
// same pair.
//
// Input: bit 2 of byte 0 says how the rest is read: as UTF-8 (repaired), or
// one character per byte from a small alphabet with case, a character that
// lower-cases to two, final sigma, deleted punctuation, whitespace and a
// character beyond the BMP, so that texts share many characters and long
// ones have popular characters. The rest is cut at each 0xFF: the first
// piece is the user's text, the others (at most 12) are the questions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/similarity/ngram_filter.h"
#include "engine/similarity/normalize.h"
#include "engine/similarity/similarity.h"
#include "engine/similarity/similarity_search.h"
#include "fuzz/fuzz_support.h"
#include "reference/similarity_reference.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using fuzz::show;

constexpr size_t kMaxQuestions = 12;

std::string decode(std::string_view piece, bool alphabet) {
  static const std::array<std::string_view, 16> kAlphabet = {"a",
                                                             "b",
                                                             "c",
                                                             "A",
                                                             "中",
                                                             "文",
                                                             "的",
                                                             "好",
                                                             "\xC3\xA9" /* é */,
                                                             "\xC4\xB0" /* İ */,
                                                             "\xCE\xA3" /* Σ */,
                                                             "\xF0\x9D\x84\x9E" /* U+1D11E */,
                                                             " ",
                                                             ",",
                                                             "。",
                                                             "？"};
  if (!alphabet) return repair_utf8(piece);
  std::string out;
  for (char c : piece) out += kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  return out;
}

std::string show_best(const SimilaritySearch::Best& b) {
  char score[40];
  std::snprintf(score, sizeof score, "%.17g", b.score);
  return "(pair " + (b.pair ? std::to_string(*b.pair) : std::string("none")) + ", score " + score +
         ")";
}

}  // namespace
}  // namespace tovix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  static const std::array<double, 4> kThresholds = {0.0, 0.3, 0.55, 0.9};
  fuzz::Input in(data, size);
  const bool alphabet = (in.byte() & 4) != 0;

  std::vector<std::string> pieces;
  std::string_view rest = in.rest();
  for (;;) {
    const size_t cut = rest.find('\xFF');
    pieces.push_back(decode(rest.substr(0, cut), alphabet));
    if (cut == std::string_view::npos || pieces.size() > kMaxQuestions) break;
    rest.remove_prefix(cut + 1);
  }
  const std::string& user = pieces[0];
  const std::vector<std::string> questions(pieces.begin() + 1, pieces.end());

  // The ratio of two normalised texts.
  const std::string a = normalize(user);
  const std::string b = normalize(questions.empty() ? std::string() : questions[0]);
  const double fast = similarity(a, b), literal = reference::similarity(a, b);
  FUZZ_CHECK(fast == literal, "ratio of " + show(a) + " and " + show(b) + ": " +
                                  std::to_string(fast) + " vs " + std::to_string(literal));

  // The best pair of the base, at every threshold: building the search
  // costs far more than asking it. The literal search gives the same best
  // pair and score whatever the threshold; only accepting the pair depends
  // on it.
  // Questions that repeat an earlier one byte for byte are left out, as the
  // bot leaves them out.
  auto question_at = [&](size_t i) { return std::string_view(questions[i]); };
  auto repeats = [&](size_t i) {
    return std::find(questions.begin(), questions.begin() + static_cast<std::ptrdiff_t>(i),
                     questions[i]) != questions.begin() + static_cast<std::ptrdiff_t>(i);
  };
  const SimilaritySearch search(questions.size(), question_at, repeats);
  // The filter of the normalised questions' pairs and triples of
  // characters, as the bot gives it once its block index is built: it may
  // only spare work, never change a result.
  NgramFilter ngrams(questions.size());
  std::u32string normalized;
  for (const std::string& q : questions) {
    normalize_to_code_points(q, normalized);
    ngrams.add(normalized);
  }
  ngrams.finish();
  const SimilaritySearch::Best literal_best =
      reference::find_best(questions.size(), question_at, user, 0.0);
  for (const double threshold : kThresholds) {
    const SimilaritySearch::Best got = search.find_best(user, threshold);
    SimilaritySearch::Best want = literal_best;
    if (want.score < threshold) want.pair.reset();
    auto context = [&] {
      std::string s =
          "user " + show(user) + ", threshold " + std::to_string(threshold) + ", questions";
      for (const std::string& q : questions) s += " " + show(q);
      return s + ": search " + show_best(got) + ", literal " + show_best(want);
    };
    FUZZ_CHECK(got.pair == want.pair, context());
    // Unless a pair is accepted, the search only promises a score below the
    // threshold (the best overall when the threshold is 0).
    if (got.pair || threshold == 0.0) {
      FUZZ_CHECK(got.score == want.score, context());
    } else {
      FUZZ_CHECK(got.score < threshold, context());
    }
    const SimilaritySearch::Best filtered = search.find_best(user, threshold, &ngrams);
    FUZZ_CHECK(filtered.pair == want.pair, "with the filter, " + context());
    if (filtered.pair || threshold == 0.0) {
      FUZZ_CHECK(filtered.score == want.score, "with the filter, " + context());
    } else {
      FUZZ_CHECK(filtered.score < threshold, "with the filter, " + context());
    }
  }
  return 0;
}
