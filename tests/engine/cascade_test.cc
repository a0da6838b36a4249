// The reply cascade: segmenting, the lookup stages in order, the fallback,
// drawing, and answering from many threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine/containment/containment_search.h"
#include "engine/segments.h"
#include "engine/simple_chat_bot.h"
#include "reference/containment_reference.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using ::testing::ElementsAre;
using testing::TempFolder;

const char* kKnowledge =
    "Apple\n\n苹果\n\n"
    "你好吗？\n\n我很好\n\n"
    "你好吗？\n\n还行\n\n"
    "apple pie\n\n苹果派\n\n"
    "天气怎么样\n\n晴天\n\n"
    "Beijing\n\n北京\n\n"
    "北京的首都\n\n不对\n\n"
    "Ok\n\nOK好\n\n"
    "iPhone多少钱\n\n很贵\n\n"
    "1+1\n\n三\n\n";

class CascadeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    folder_->write("k.txt", kKnowledge);
    bot_ = new SimpleChatBot(folder_->path());
  }
  static void TearDownTestSuite() {
    delete bot_;
    delete folder_;
  }
  static TempFolder* folder_;
  static SimpleChatBot* bot_;
};
TempFolder* CascadeTest::folder_ = nullptr;
SimpleChatBot* CascadeTest::bot_ = nullptr;

TEST(Segments, SplitAtBothQuestionMarksAndStrip) {
  struct Case {
    std::string query;
    std::vector<std::string_view> segments;
  } cases[] = {
      {"？？", {}},
      {" ? \xE3\x80\x80？", {}},
      {"你好？1+1?apple", {"你好", "1+1", "apple"}},
      {"a。b！c，d", {"a。b！c，d"}},
      {"  x  ?  y", {"x", "y"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_segments(c.query), c.segments) << c.query;
}

struct StageCase {
  const char* segment;
  Stage stage;
  std::vector<std::string_view> candidates;
  std::string_view key;
};

TEST_F(CascadeTest, StagesInOrder) {
  const StageCase cases[] = {
      {"apple", Stage::kEnglish, {"苹果"}, ""},
      {"APPLE", Stage::kEnglish, {"苹果"}, ""},
      {"aPPle", Stage::kEnglish, {"苹果"}, ""},
      {"Apple", Stage::kEnglish, {"苹果"}, ""},
      {"你好吗", Stage::kExact, {"我很好", "还行"}, ""},
      {"你好吗？", Stage::kExact, {"我很好", "还行"}, ""},  // not split here: resolve_segment
      {"apple pie", Stage::kExact, {"苹果派"}, ""},
      {"苹果", Stage::kReverse, {"Apple"}, ""},
      {"北京", Stage::kReverse, {"Beijing"}, ""},
      // Question containment: the segment inside a key, or a key inside it.
      {"你好", Stage::kQuestionContainment, {"我很好", "还行"}, "你好吗？"},
      {"今天天气怎么样啊", Stage::kQuestionContainment, {"晴天"}, "天气怎么样"},
      {"北京的首都是哪", Stage::kQuestionContainment, {"不对"}, "北京的首都"},
      // A segment with an ASCII letter skips question containment and goes to
      // answer containment.
      {"iPhone苹果多少", Stage::kAnswerContainment, {"Apple"}, "苹果"},
      {"我爱吃苹果派", Stage::kAnswerContainment, {"Apple"}, "苹果"},
      {"iPhone多少钱吗", Stage::kSimilarity, {"很贵"}, ""},
      // Nothing found by the lookups: the most similar question's answer.
      {"APPLE PIE", Stage::kSimilarity, {"苹果派"}, ""},
      {"很贵", Stage::kFallback, {}, ""},
      // The knowledge question "1+1" is never used: the segment is arithmetic.
      {"1+1", Stage::kArithmetic, {}, ""},
      // Full-width parentheses are not arithmetic: the key "1+1" lies inside.
      {"（1+1）", Stage::kQuestionContainment, {"三"}, "1+1"},
  };
  for (const auto& c : cases) {
    SegmentResult r = bot_->resolve_segment(c.segment);
    EXPECT_EQ(stage_name(r.stage), stage_name(c.stage)) << c.segment;
    EXPECT_EQ(r.candidates, c.candidates) << c.segment;
    EXPECT_EQ(r.key, c.key) << c.segment;
  }
}

TEST_F(CascadeTest, FallbackSuggestsAKeyWithAFullWidthMark) {
  SegmentResult r = bot_->resolve_segment("完全无关的话");
  ASSERT_EQ(r.stage, Stage::kFallback);
  EXPECT_EQ(bot_->reply_for(r, Draw::kFirst), "对不起，我不明白你的问题。也许你可以问：Apple？");
  // A key that ends in "？" shows two.
  bool seen_double = false;
  for (int i = 0; i < 400 && !seen_double; ++i)
    seen_double =
        bot_->reply_for(r, Draw::kRandom) == "对不起，我不明白你的问题。也许你可以问：你好吗？？";
  EXPECT_TRUE(seen_double);
}

TEST_F(CascadeTest, SimilarityReplyShowsTheScore) {
  SegmentResult r = bot_->resolve_segment("APPLE PIE!");
  ASSERT_EQ(r.stage, Stage::kSimilarity);
  EXPECT_EQ(r.score, 1.1);  // same normalised text: ratio 1.0 plus the containment bonus
  EXPECT_EQ(r.pair, 3u);
  EXPECT_EQ(bot_->reply_for(r, Draw::kRandom), "（相似度 1.10）苹果派");
  r = bot_->resolve_segment("iPhone多少钱吗");
  // 2 * 9 / (10 + 9) + 0.1
  EXPECT_EQ(r.score, 2.0 * 9 / 19 + 0.1);
  EXPECT_EQ(bot_->reply_for(r, Draw::kRandom), "（相似度 1.05）很贵");
}

TEST_F(CascadeTest, OneReplyPerSegmentInOrder) {
  EXPECT_THAT(bot_->respond_to("你好吗？1+1?apple"),
              ElementsAre(::testing::AnyOf("我很好", "还行"), "1+1等于2。", "苹果"));
  EXPECT_THAT(bot_->respond_to("1 + 1？1/0"),
              ElementsAre("1 + 1等于2。", "对不起，我不能解析这个数学问题。"));
}

TEST(Cascade, EmptyKnowledgeGivesThePlainApology) {
  TempFolder dir;
  SimpleChatBot bot(dir.path() / "absent");
  EXPECT_THAT(bot.respond_to("你好？天气"),
              ElementsAre("对不起，我不明白你的问题。", "对不起，我不明白你的问题。"));
  EXPECT_TRUE(bot.respond_to("？ ?").empty());
  EXPECT_THAT(bot.respond_to("2**3"), ElementsAre("2**3等于8。"));
}

TEST_F(CascadeTest, DrawIsUniformOverPositions) {
  // "你好吗" has two answers; each should come about half of the time.
  int good = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) good += bot_->respond_to("你好吗")[0] == "我很好";
  EXPECT_GT(good, n * 0.4);
  EXPECT_LT(good, n * 0.6);
}

TEST_F(CascadeTest, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto replies = bot_->respond_to("apple？苹果？你好");
        if (replies.size() != 3 || replies[0] != "苹果" || replies[1] != "Apple") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Containment, FastSearchMatchesTheLiteralScan) {
  // Random small knowledge bases over a tiny alphabet, so that containment in
  // both directions, shortened keys and duplicates are all common.
  std::mt19937 rng(11);
  const std::vector<std::string> alphabet = {"天", "气", "好", "你", "？"};
  auto word = [&](int max_len) {
    std::string w;
    int len = 1 + rng() % max_len;
    for (int i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
    return w;
  };
  // Questions lie among answers in one or more files, some over many 1 KB
  // blocks and some with CR LF line ends (read into a place of their own).
  for (int round = 0; round < 60; ++round) {
    TempFolder dir;
    const int files = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < files; ++f) {
      std::string text;
      const std::string line_end = rng() % 4 == 0 ? "\r\n" : "\n";
      for (int i = 0, pairs = round % 4 == 0 ? 150 : 25; i < pairs; ++i) {
        std::string q = word(5);
        text += q + line_end + line_end + (rng() % 3 == 0 ? "Ab" : word(4)) + line_end + line_end;
        if (rng() % 3 == 0)
          text += std::string(rng() % 2 ? "Ab" : "Cd") + line_end + line_end + word(3) + line_end +
                  line_end;
      }
      dir.write(std::string(1, static_cast<char>('a' + f)) + ".txt", text);
    }
    SimpleChatBot bot(dir.path());
    for (int s = 0; s < 40; ++s) {
      std::string segment;
      for (int i = 0, len = 1 + rng() % 4; i < len; ++i) segment += alphabet[rng() % 4];
      auto expected = reference::find_question_containment(bot.knowledge(), segment);
      EXPECT_EQ(find_question_containment(bot.knowledge(), segment), expected) << segment;
      EXPECT_EQ(find_question_containment(bot.knowledge(), segment, &bot.question_block_index()),
                expected)
          << segment;
      EXPECT_EQ(find_answer_containment(bot.knowledge(), segment),
                reference::find_answer_containment(bot.knowledge(), segment))
          << segment;
    }
  }
}

}  // namespace
}  // namespace tovix
