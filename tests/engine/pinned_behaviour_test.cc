// Behaviours that a plausible slip would change while every other test still
// passed: each case is named after the fault it would catch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/containment/byte_search.h"
#include "engine/simple_chat_bot.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using testing::TempFolder;

// The reply of the first segment of `query`, drawn deterministically.
std::string reply(const SimpleChatBot& bot, const std::string& query) {
  return bot.reply_for(bot.resolve_segment(query), Draw::kFirst);
}

TEST(Pinned, ExactQuestionIsTriedBeforeTheReverseLookup) {
  // 「你好」 is both a question and the answer of an English word.
  TempFolder dir;
  dir.write("k.txt", "Hello\n\n你好\n\n你好\n\n您好！\n\n再见了\n\nBye\n\nBye\n\n再见\n\n");
  SimpleChatBot bot(dir.path());
  const struct {
    const char* segment;
    Stage stage;
    const char* reply;
  } cases[] = {
      {"你好", Stage::kExact, "您好！"},  // not 「Hello」 (reverse)
      {"再见", Stage::kReverse, "Bye"},   // reverse before containment (「再见了」)
      {"hello", Stage::kEnglish, "你好"},
  };
  for (const auto& c : cases) {
    SegmentResult r = bot.resolve_segment(c.segment);
    EXPECT_EQ(r.stage, c.stage) << c.segment;
    EXPECT_EQ(bot.reply_for(r, Draw::kFirst), c.reply) << c.segment;
  }
}

TEST(Pinned, TheBotAcceptsSimilarityFromExactly055) {
  // Distinct characters, so every ratio is 2M / (m + n) exactly.
  // The two questions share no character, and no segment below lies
  // inside a question or holds one.
  const std::string shared = "山川日月水火木金土石风";  // 11 characters
  TempFolder dir;
  dir.write("k.txt", "乙丙丁戊\n\n四字\n\n" + shared + "春夏秋冬东南西北上\n\n二十字\n\n");
  SimpleChatBot bot(dir.path());
  const struct {
    const char* name;
    std::string segment;
    std::string reply;
  } cases[] = {
      {"0.75 is accepted", "甲乙丙丁", "（相似度 0.75）四字"},
      {"0.5 is rejected", "甲乙戌亥", ""},
      {"exactly 0.55 (22/40) is accepted", shared + "一二三四五六七八九", "（相似度 0.55）二十字"},
      {"22/41 is rejected", shared + "一二三四五六七八九十", ""},
  };
  for (const auto& c : cases) {
    SegmentResult r = bot.resolve_segment(c.segment);
    if (c.reply.empty()) {
      EXPECT_EQ(r.stage, Stage::kFallback) << c.name;
    } else {
      EXPECT_EQ(r.stage, Stage::kSimilarity) << c.name;
      EXPECT_EQ(bot.reply_for(r, Draw::kFirst), c.reply) << c.name;
    }
  }
}

TEST(Pinned, ArithmeticRoundsHalfEvenAtThe61stDigitAndAt50Decimals) {
  TempFolder dir;
  SimpleChatBot bot(dir.path());
  const std::string zeros58(58, '0'), zeros49(49, '0');
  const struct {
    const char* name;
    std::string segment;
    std::string result;
  } cases[] = {
      {"tie at the 61st digit stays even", "+1" + zeros58 + "25", "1" + zeros58 + "20"},
      {"tie at the 61st digit rounds up to even", "+1" + zeros58 + "35", "1" + zeros58 + "40"},
      {"just below 1e-50 rounds up", "6/10**51", "0." + zeros49 + "1"},
      {"half of 1e-50 rounds to even zero", "5/10**51", "0"},
      {"1.5e-50 rounds to even 2e-50", "15/10**51", "0." + zeros49 + "2"},
      {"1e-51 is zero at 50 decimals", "1/10**51", "0"},
      {"exactly 1e-50 is kept", "1/10**50", "0." + zeros49 + "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reply(bot, c.segment), c.segment + "等于" + c.result + "。") << c.name;
}

TEST(Pinned, RepeatedKeysKeepReadingOrderAcrossBothKeyTableThreads) {
  // Over 2^18 pairs, so the second thread parks keys too, and enough
  // distinct repeated keys that both threads' partitions hold some.
  constexpr int kPairs = 300000, kKeys = 997;
  std::string text;
  text.reserve(size_t{kPairs} * 24);
  for (int i = 0; i < kPairs; ++i)
    text += "重复" + std::to_string(i % kKeys) + "\n\n答" + std::to_string(i) + "\n\n";
  TempFolder dir;
  dir.write("big.txt", text);
  SimpleChatBot bot(dir.path());
  ASSERT_EQ(bot.qa_pairs.size(), size_t{kPairs});
  for (int k = 0; k < kKeys; ++k) {
    auto list = bot.responses.find("重复" + std::to_string(k));
    ASSERT_TRUE(list) << k;
    std::vector<std::string_view> answers = list->to_vector();
    ASSERT_EQ(answers.size(), static_cast<size_t>((kPairs - 1 - k) / kKeys + 1)) << k;
    for (size_t j = 0; j < answers.size(); ++j)
      ASSERT_EQ(answers[j], "答" + std::to_string(k + j * kKeys))
          << "key " << k << ", answer " << j;
  }
}

TEST(Pinned, TwoThreadByteScanFindsTheEarliestAcceptedOccurrence) {
  // Over 16 MB, so both halves are scanned at once; occurrences lie in both
  // halves and across the split, and `accept` refuses some.
  std::string hay(40u << 20, 'x');
  const std::string needle = "needle";
  const size_t half = hay.size() / 2;
  const std::vector<size_t> at = {1000, half - 3, half + 4096, hay.size() - needle.size()};
  for (size_t p : at) hay.replace(p, needle.size(), needle);
  const struct {
    const char* name;
    size_t refuse_below;  // accept occurrences at or after this offset
    std::optional<size_t> expected;
  } cases[] = {
      {"first half", 0, 1000},
      {"straddling the split", 1001, half - 3},
      {"second half", half - 2, half + 4096},
      {"at the very end", half + 4097, hay.size() - needle.size()},
      {"none accepted", hay.size(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto accept = [&](size_t offset) { return offset >= c.refuse_below; };
    EXPECT_EQ(find_first_occurrence(hay, needle, accept), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovix
