// The question- and answer-containment searches on long segments: the fast
// search (with the prepared key summary, and without it, when it either looks
// up every substring or summarises on the spot) gives exactly the literal
// scan's entry.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/containment/containment_search.h"
#include "engine/containment/question_block_index.h"
#include "reference/containment_reference.h"
#include "support/temp_folder.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using testing::TempFolder;

// `n` characters that no key or answer below holds.
std::string filler(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i % 3 == 0 ? "㐀" : "㐁";
  return s;
}

// `n` characters of the twelve branches, in a fixed pseudo-random order.
std::string branches(size_t n, uint32_t seed) {
  static const char* const kBranches[] = {"子", "丑", "寅", "卯", "辰", "巳",
                                          "午", "未", "申", "酉", "戌", "亥"};
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s += kBranches[(seed >> 24) % 12];
  }
  return s;
}

// Texts that serve as questions (in this order) and as the answers of English
// words (in another): keys of very different lengths, long keys that are
// prefixes of each other or share their first 96 bytes, and short keys of
// one- to four-byte characters whose first six bytes end inside a character.
// kPoem: 40 characters, 120 bytes.
const std::string kPoem =
    "春眠不觉晓处处闻啼鸟夜来风雨声花落知多少春眠不觉晓处处闻啼鸟夜来风雨声花落知多少";
const std::string kLong = kPoem;
const std::string kLongExtended = kPoem + "甲乙丙丁戊己庚辛壬癸";            // kLong is its prefix
const std::string kAnchorMate = kPoem.substr(0, 35 * 3) + "白日依山尽黄河";  // same first 105 bytes
const std::string kHuge = branches(3000, 1);
const std::string kHugeMinusOne = kHuge.substr(0, kHuge.size() - 3);
// The longest short key and the shortest long one (96 and 97 bytes).
const std::string kLongestShort =
    "东南西北东南西北东南西北东南西北东南西北东南西北东南西北东南西北";
const std::string kShortestLong =
    "𠀀春夏秋冬春夏秋冬春夏秋冬春夏秋冬春夏秋冬春夏秋冬春夏秋冬春夏秋";

class LongSegments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    std::string text;
    for (const std::string& q :
         {kLongExtended, std::string("天气怎么样？"), kHuge, kLong, kAnchorMate,
          std::string("é中𠀀"), std::string("中中"), std::string("é中"), std::string("𠀀中"),
          std::string("天气"), kLongestShort, kShortestLong})
      text += q + "\n\n答\n\n";
    const std::string answers[] = {"天气怎么样",  kAnchorMate, kHuge,         "𠀀中",
                                   kLongExtended, "中中",      kLong,         "é中𠀀",
                                   "é中",         "天气",      kShortestLong, kLongestShort};
    for (size_t i = 0; i < std::size(answers); ++i)
      text += std::string("word") + char('a' + i) + "\n\n" + answers[i] + "\n\n";
    folder_->write("k.txt", text);
    kb_ = new KnowledgeBase(folder_->path());
    index_ = new QuestionBlockIndex(*kb_);
  }
  static void TearDownTestSuite() {
    delete index_;
    delete kb_;
    delete folder_;
  }
  static TempFolder* folder_;
  static KnowledgeBase* kb_;
  static QuestionBlockIndex* index_;
};
TempFolder* LongSegments::folder_ = nullptr;
KnowledgeBase* LongSegments::kb_ = nullptr;
QuestionBlockIndex* LongSegments::index_ = nullptr;

TEST_F(LongSegments, SameEntryAsTheLiteralScan) {
  struct Case {
    const char* name;
    std::string segment;
    std::optional<std::string> key, answer;  // what the literal scans find
  } cases[] = {
      {"longer than every key, nothing inside", filler(4000), {}, {}},
      {"the huge key at the very start", kHuge + filler(1000), kHuge, kHuge},
      {"the huge key at the very end", filler(5000) + kHuge, kHuge, kHuge},
      {"the huge key less its last character", filler(10) + kHugeMinusOne + filler(10), {}, {}},
      {"a long key whose extension is absent", filler(500) + kLong + filler(500), kLong, kLong},
      {"a long key holding another", filler(500) + kLongExtended + filler(500), kLongExtended,
       kLongExtended},
      {"a long key sharing the others' first bytes", filler(500) + kAnchorMate + filler(500),
       kAnchorMate, kAnchorMate},
      {"a long key's first 39 characters",
       filler(500) + kLong.substr(0, 39 * 3) + filler(500),
       {},
       {}},
      {"an earlier long key beats a later short one", filler(300) + "天气" + filler(300) + kLong,
       kLong, kLong},
      {"an earlier short key beats a later huge one", "天气怎么样" + kHuge, "天气怎么样",
       "天气怎么样"},
      {"multi-byte key at the very start", "é中𠀀" + filler(3000), "é中𠀀", "é中𠀀"},
      {"five-byte key at the very end", filler(3000) + "é中", "é中", "é中"},
      {"six-byte key at the very end", filler(3000) + "𠀀中中", "中中", "𠀀中"},
      {"seven-byte key after a two-byte character", filler(3000) + "é𠀀中" + filler(1), "𠀀中",
       "𠀀中"},
      {"the segment is a long key another key holds", kLong, kLongExtended, kLongExtended},
      {"inside the huge key only", kHuge.substr(3000, 4500), kHuge, kHuge},
      {"inside the huge key, up to its end", kHuge.substr(3000), kHuge, kHuge},
      {"the longest short key at the very end", filler(2000) + kLongestShort, kLongestShort,
       kLongestShort},
      {"the shortest long key at the very end", filler(2000) + kShortestLong, kShortestLong,
       kShortestLong},
      {"the shortest long key at the very start", kShortestLong + filler(2000), kShortestLong,
       kShortestLong},
      {"digits and widths around a key", "1é𠀀1中中1" + filler(2000), "中中", "中中"},
  };
  // The fixture straddles the length where keys start being found by anchor.
  ASSERT_EQ(kLongestShort.size(), LengthAnchorIndex::kAnchorBytes);
  ASSERT_EQ(kShortestLong.size(), LengthAnchorIndex::kAnchorBytes + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<KeyId> key = reference::find_question_containment(*kb_, c.segment);
    std::optional<size_t> answer = reference::find_answer_containment(*kb_, c.segment);
    // The table's own check: the literal scans find what the case is about.
    EXPECT_EQ(key ? std::optional<std::string>(kb_->key_text(*key)) : std::nullopt, c.key);
    EXPECT_EQ(answer ? std::optional<std::string>(kb_->answers_list[*answer]) : std::nullopt,
              c.answer);
    EXPECT_EQ(find_question_containment(*kb_, c.segment, index_), key);
    EXPECT_EQ(find_question_containment(*kb_, c.segment), key);
    EXPECT_EQ(find_answer_containment(*kb_, c.segment), answer);
  }
}

// Random knowledge bases with keys and answers from 2 to 400 characters, some
// extending, shortening or altering others, and long segments made of filler,
// whole keys and pieces of keys, against the literal scans.
// The block index rules out segments by the pairs and triples of characters
// of the normalised questions: only characters that normalising keeps as
// they are may be taken together, so a segment inside a question is found
// across letter case, deleted punctuation, spaces and characters that
// lower-case through ICU.
TEST(Containment, FilterRulesOutOnlySegmentsNoQuestionHolds) {
  TempFolder dir;
  dir.write("k.txt",
            "Hello World？\n\n答\n\n你好，世界。\n\n答\n\nΣΑΣ and İx\n\n答\n\n"
            "天 气晴\n\n答\n\n");
  KnowledgeBase kb(dir.path());
  QuestionBlockIndex index(kb);
  struct Case {
    const char* segment;
    bool found;
  } cases[] = {
      {"o Wo", true},    {"好，世", true},  {"世界。", true}, {"ΑΣ an", true},
      {"İx", true},      {"d İ", true},     {"天 气", true},  {"气晴", true},
      {"世你好", false}, {"你好世", false}, {"o wo", false},  {"晴天", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const std::optional<KeyId> key = reference::find_question_containment(kb, c.segment);
    EXPECT_EQ(key.has_value(), c.found);
    EXPECT_EQ(find_question_containment(kb, c.segment, &index), key);
  }
}

TEST(Containment, LongSegmentsMatchTheLiteralScan) {
  std::mt19937 rng(29);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::vector<std::string> alphabet = {"天", "气", "好", "é", "𠀀", "1", "，", "的"};
  auto word = [&](size_t chars) {
    std::string w;
    for (size_t i = 0; i < chars; ++i) w += alphabet[below(alphabet.size())];
    return w;
  };
  auto some_length = [&] {
    switch (below(3)) {
      case 0:
        return 2 + below(5);
      case 1:
        return 7 + below(34);
      default:
        return 41 + below(360);
    }
  };
  // A random code-point-aligned piece of `text`.
  auto piece = [&](const std::string& text) {
    std::u32string cps = to_code_points(text);
    size_t from = below(cps.size()), n = 1 + below(cps.size() - from);
    return to_utf8(std::u32string_view(cps).substr(from, n));
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) {
      std::string t;
      if (!texts.empty() && below(3) == 0) {
        const std::string& other = texts[below(texts.size())];
        switch (below(3)) {
          case 0:
            t = other + word(1 + below(30));
            break;  // extends an earlier text
          case 1:
            t = piece(other);
            break;    // lies inside one
          default: {  // differs in one character
            std::u32string cps = to_code_points(other);
            cps[below(cps.size())] = to_code_points(alphabet[below(alphabet.size())])[0];
            t = to_utf8(cps);
          }
        }
        if (count_code_points(t) < 2) t = word(some_length());
      } else {
        t = word(some_length());
      }
      texts.push_back(t);
    }
    std::string file;
    for (const std::string& t : texts) file += t + (below(3) == 0 ? "？" : "") + "\n\n答\n\n";
    // English words, whose answers make `answers_list`.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      file += "w";
      file += letter;
      file += "\n\n" + texts[below(texts.size())] + "\n\n";
    }
    TempFolder dir;
    dir.write("k.txt", file);
    KnowledgeBase kb(dir.path());
    QuestionBlockIndex index(kb);
    for (int s = 0; s < 30; ++s) {
      std::string segment;
      for (size_t part = 0, parts = 1 + below(6); part < parts; ++part) {
        switch (below(4)) {
          case 0:
            segment += filler(below(400));
            break;
          case 1:
            segment += texts[below(texts.size())];
            break;
          case 2:
            segment += piece(texts[below(texts.size())]);
            break;
          default:
            segment += word(below(20));
            break;
        }
      }
      if (segment.empty()) continue;
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << ", segment " << s << ": " << segment);
      const std::optional<KeyId> key = reference::find_question_containment(kb, segment);
      ASSERT_EQ(find_question_containment(kb, segment, &index), key);
      ASSERT_EQ(find_question_containment(kb, segment), key);
      ASSERT_EQ(find_answer_containment(kb, segment),
                reference::find_answer_containment(kb, segment));
    }
  }
}

}  // namespace
}  // namespace tovix
