// The similarity search: worked cases, and the fast search against the
// literal reference on random knowledge bases.
#include "engine/similarity/similarity_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/similarity/ngram_filter.h"
#include "engine/similarity/normalize.h"
#include "random_text.h"
#include "reference/similarity_reference.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using testing::RandomText;

struct Kb {
  std::vector<std::string> questions;
  std::function<std::string_view(size_t)> at() const {
    return [this](size_t i) { return std::string_view(questions[i]); };
  }
  // Marks each question that repeats an earlier one byte for byte.
  std::function<bool(size_t)> repeats() const {
    auto marks = std::make_shared<std::vector<bool>>();
    std::set<std::string_view> seen;
    for (const std::string& q : questions) marks->push_back(!seen.insert(q).second);
    return [marks](size_t i) { return (*marks)[i]; };
  }
  // The pairs and triples of characters of the normalised questions.
  std::unique_ptr<NgramFilter> ngrams() const {
    auto filter = std::make_unique<NgramFilter>(questions.size());
    std::u32string normalized;
    for (const std::string& q : questions) {
      normalize_to_code_points(q, normalized);
      filter->add(normalized);
    }
    filter->finish();
    return filter;
  }
};

std::string letters(size_t from, size_t count) {
  std::string s;
  for (size_t k = 0; k < count; ++k) s.push_back(static_cast<char>('A' + (from + k) % 26));
  return s;
}

TEST(SimilaritySearch, WorkedCases) {
  struct Case {
    const char* name;
    std::vector<std::string> questions;
    std::string segment;
    double threshold;
    std::optional<size_t> pair;
    double score;
  } cases[] = {
      {"identical", {"你好", "你好吗"}, "你好吗", 0.55, 1, 1.1},
      {"punctuation and case", {"hello world"}, "Hello, World!", 0.55, 0, 1.1},
      {"no containment", {"bcde"}, "abcd", 0.55, 0, 0.75},
      {"bonus not enough", {"天气"}, "今天天气怎么样", 0.55, std::nullopt, -1},
      {"bonus not enough, exact", {"天气"}, "今天天气怎么样", 0.0, 0, 4.0 / 9.0 + 0.1},
      {"empty segment, empty question", {"你好", "？？", "!!"}, "？！", 0.55, 1, 1.1},
      {"empty segment", {"你好", "我们"}, " 。", 0.05, 0, 0.1},
      {"empty segment rejected", {"你好", "我们"}, "。", 0.55, std::nullopt, -1},
      {"first of equal scores", {"abcx", "ABCY", "abcx"}, "abcz", 0.55, 0, 0.75},
      {"duplicates after normalising", {"xyz", "ABC?", "abc"}, "abc", 0.55, 1, 1.1},
      {"empty knowledge base", {}, "你好", 0.55, std::nullopt, 0.0},
      {"nothing shared", {"abc"}, "xyz", 0.0, std::nullopt, 0.0},
      // 2 * 11 / 40 is exactly the double 0.55: accepted.
      {"ratio exactly 0.55", {letters(0, 11) + "0123456789"}, letters(0, 19), 0.55, 0, 0.55},
      {"ratio just below", {letters(0, 10) + "0123456789"}, letters(0, 20), 0.55, std::nullopt, -1},
      // 2 * 9 / 40 + 0.1 is also exactly 0.55.
      {"bonus lands on 0.55", {letters(3, 9)}, letters(0, 31), 0.55, 0, 0.55},
      {"bonus just below", {letters(3, 9)}, letters(0, 32), 0.55, std::nullopt, -1},
      // Inside the question only once it is normalised.
      {"inside across punctuation", {"今天，天气怎么样？"}, "今天天气", 0.55, 0, 8.0 / 11.0 + 0.1},
      {"inside after lower-casing", {"Hello World"}, "LO WO", 0.55, 0, 10.0 / 16.0 + 0.1},
      {"inside no question", {"今天天气怎么样"}, "天天今", 0.55, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    Kb kb{c.questions};
    SimilaritySearch search(kb.questions.size(), kb.at());
    SimilaritySearch::Best best = search.find_best(c.segment, c.threshold);
    EXPECT_EQ(best.pair, c.pair) << c.name;
    if (c.score >= 0) {
      EXPECT_EQ(best.score, c.score) << c.name;
    }
    // The filter of the questions' pairs and triples changes nothing.
    SimilaritySearch::Best filtered = search.find_best(c.segment, c.threshold, kb.ngrams().get());
    EXPECT_EQ(filtered.pair, c.pair) << c.name;
    if (c.score >= 0) {
      EXPECT_EQ(filtered.score, c.score) << c.name;
    }
    SimilaritySearch::Best literal =
        reference::find_best(kb.questions.size(), kb.at(), c.segment, c.threshold);
    EXPECT_EQ(literal.pair, c.pair) << c.name;
    if (c.score >= 0) {
      EXPECT_EQ(literal.score, c.score) << c.name;
    }
  }
}

// Questions as people write them (punctuation, upper case, spaces), from
// alphabets small enough to give many ties and repeated characters; some
// duplicates, some that normalise to nothing, some of 200 or more characters
// with popular characters.
std::string random_question(RandomText& r, std::u32string_view alphabet) {
  std::u32string q;
  if (r.chance(0.05)) return "？？";
  if (r.chance(0.05))
    q = r.text(195 + r.below(30), alphabet);
  else
    q = r.text(1 + r.below(r.chance(0.5) ? 8 : 24), alphabet);
  std::string s = to_utf8(q);
  if (r.chance(0.3)) s += r.chance(0.5) ? "？" : "?";
  if (r.chance(0.2)) s = "Ａ" + s;
  if (r.chance(0.1)) s = "  " + s + "，";
  return s;
}

// A segment that shares the first 11 characters of the normalised question
// `q` (of n characters) and has 40 - n characters in all, padded with digits
// that no question holds, so that its ratio against q is 2 * 11 / 40, exactly
// 0.55; sometimes one character more or less on either side.
std::string near_threshold(RandomText& r, const std::string& q) {
  std::u32string cps = to_code_points(q);
  if (cps.size() < 12 || cps.size() > 28) return to_utf8(cps);
  size_t shared = 11, length = 40 - cps.size();
  if (r.chance(0.3)) shared += r.chance(0.5) ? 1 : -1;
  if (r.chance(0.3)) length += r.chance(0.5) ? 1 : -1;
  std::u32string u = cps.substr(0, shared);
  while (u.size() < length) u.push_back(U'0' + static_cast<char32_t>(u.size() % 10));
  return to_utf8(u);
}

TEST(SimilaritySearch, AgreesWithReferenceOnRandomKnowledgeBases) {
  RandomText r(11);
  const std::u32string_view alphabets[] = {testing::kSmall, testing::kChinese, testing::kMixed,
                                           U"abcdefghijklmnopqrstuvwxyz"};
  size_t accepted = 0, exactly_threshold = 0;
  for (int round = 0; round < 40; ++round) {
    const std::u32string_view alphabet = alphabets[round % 4];
    Kb kb;
    // Most rounds small; some past the size at which the work is split
    // between two threads.
    const size_t size = round % 8 == 7 ? 6000 : 1 + r.below(300);
    for (size_t i = 0; i < size; ++i) {
      if (!kb.questions.empty() && r.chance(0.15))
        kb.questions.push_back(kb.questions[r.below(kb.questions.size())]);
      else
        kb.questions.push_back(random_question(r, alphabet));
    }
    // Every other round leaves out the repeated questions, as the bot does.
    SimilaritySearch search(kb.questions.size(), kb.at(), round % 2 == 1 ? kb.repeats() : nullptr);
    // Every other pair of rounds also gives the search the questions' filter.
    const std::unique_ptr<NgramFilter> ngrams = round % 4 >= 2 ? kb.ngrams() : nullptr;
    for (int k = 0; k < (size > 1000 ? 6 : 25); ++k) {
      std::string segment;
      switch (r.below(5)) {
        case 0:
          segment = kb.questions[r.below(size)];
          break;
        case 1: {
          std::u32string q = to_code_points(kb.questions[r.below(size)]);
          segment = to_utf8(r.edit(q, 1 + r.below(4), alphabet));
          break;
        }
        case 2:
          segment = to_utf8(r.text(r.below(30), alphabet));
          break;
        case 3:
          segment = near_threshold(r, normalize(kb.questions[r.below(size)]));
          break;
        default:
          segment = r.chance(0.2) ? "！" : to_utf8(r.text(10 + r.below(15), alphabet));
      }
      for (double threshold : {0.55, 0.0, 0.3 + 0.05 * static_cast<double>(r.below(12))}) {
        SimilaritySearch::Best fast = search.find_best(segment, threshold, ngrams.get());
        SimilaritySearch::Best literal =
            reference::find_best(kb.questions.size(), kb.at(), segment, threshold);
        ASSERT_EQ(fast.pair, literal.pair) << segment << " at " << threshold << ", round " << round;
        if (literal.pair || threshold == 0.0) {
          ASSERT_EQ(fast.score, literal.score) << segment;
        } else {
          ASSERT_LT(fast.score, threshold) << segment;
        }
        if (threshold == 0.55 && literal.pair) {
          ++accepted;
          exactly_threshold += literal.score == 0.55;
        }
      }
    }
  }
  // The random cases must reach the interesting region.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(exactly_threshold, 0u);
}

// Worker threads share one search; each must get what a lone caller gets.
TEST(SimilaritySearch, ConcurrentCallersAgree) {
  RandomText r(5);
  Kb kb;
  for (size_t i = 0; i < 8000; ++i) kb.questions.push_back(random_question(r, testing::kChinese));
  SimilaritySearch search(kb.questions.size(), kb.at());
  std::vector<std::string> segments;
  std::vector<SimilaritySearch::Best> expected;
  for (int k = 0; k < 16; ++k) {
    segments.push_back(
        to_utf8(r.edit(to_code_points(kb.questions[r.below(8000)]), 2, testing::kChinese)));
    expected.push_back(search.find_best(segments.back()));
  }
  std::vector<std::thread> workers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (size_t k = 0; k < segments.size(); ++k) {
        const size_t i = (k + static_cast<size_t>(t) * 5) % segments.size();
        SimilaritySearch::Best best = search.find_best(segments[i]);
        if (best.pair != expected[i].pair || best.score != expected[i].score) ++mismatches;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tovix
