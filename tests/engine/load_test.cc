// The engine under load: many threads answering at once over a mid-sized
// generated folder get exactly the replies one thread gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "engine/simple_chat_bot.h"
#include "generated_knowledge.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using testing::GeneratedKnowledge;
using testing::TempFolder;

#if defined(__SANITIZE_THREAD__)
#define TOVIX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVIX_UNDER_TSAN 1
#endif
#endif

#ifdef TOVIX_UNDER_TSAN
constexpr int kCalls = 1000;  // ThreadSanitizer runs this many times slower
#else
constexpr int kCalls = 10000;
#endif
constexpr int kThreads = 32;

// What one thread makes of one segment: its stage, the reply drawn with
// Draw::kFirst, and every other reply a random draw may give (for the
// fallback: any known question, checked by `may_draw`).
struct Expected {
  Stage stage;
  std::string first;
  std::set<std::string> allowed;
};

std::vector<Expected> single_thread(const SimpleChatBot& bot, const std::string& query) {
  std::vector<Expected> out;
  for (const SegmentResult& r : bot.resolve(query)) {
    Expected e{r.stage, bot.reply_for(r, Draw::kFirst), {}};
    if (r.stage != Stage::kArithmetic && r.stage != Stage::kSimilarity &&
        r.stage != Stage::kFallback)
      e.allowed.insert(r.candidates.begin(), r.candidates.end());
    out.push_back(std::move(e));
  }
  return out;
}

bool may_draw(const SimpleChatBot& bot, const Expected& e, std::string_view reply) {
  if (e.stage == Stage::kArithmetic || e.stage == Stage::kSimilarity) return reply == e.first;
  if (e.stage != Stage::kFallback) return e.allowed.count(std::string(reply)) != 0;
  const std::string_view prefix = SimpleChatBot::kFallbackPrefix, mark = "？";
  if (!reply.starts_with(prefix) || !reply.ends_with(mark)) return false;
  reply.remove_prefix(prefix.size());
  reply.remove_suffix(mark.size());
  return bot.responses.find(reply).has_value();
}

// The replies with Draw::kFirst, as respond_to gives them with Draw::kRandom.
std::vector<std::string> first_replies(const SimpleChatBot& bot, const std::string& query) {
  std::vector<std::string> replies;
  for (const SegmentResult& r : bot.resolve(query))
    replies.push_back(bot.reply_for(r, Draw::kFirst));
  return replies;
}

TEST(EngineLoad, ThirtyTwoThreadsGetTheRepliesOneThreadGets) {
  TempFolder dir;
  // About 3 MB in 8 files.
  const GeneratedKnowledge knowledge(dir, 20261215, 8, 1000, 600);
  const SimpleChatBot bot(dir.path());
  ASSERT_GT(bot.qa_pairs.size(), 7000u);

  const std::vector<std::string>& queries = knowledge.queries();
  std::vector<std::vector<Expected>> expected;
  std::set<Stage> stages;
  for (const std::string& query : queries) {
    expected.push_back(single_thread(bot, query));
    for (const Expected& e : expected.back()) stages.insert(e.stage);
  }
  // The questions reach every stage.
  EXPECT_EQ(stages.size(), 8u);

  std::atomic<int> next{0}, wrong{0};
  std::mutex first_failure_mutex;
  std::string first_failure;
  auto fail = [&](int call, const std::string& what) {
    if (wrong.fetch_add(1) > 0) return;
    std::lock_guard lock(first_failure_mutex);
    first_failure = "call " + std::to_string(call) + ": " + what;
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int call; (call = next.fetch_add(1)) < kCalls;) {
        const size_t q = static_cast<size_t>(call) % queries.size();
        const std::vector<Expected>& want = expected[q];
        const std::vector<std::string> replies = bot.respond_to(queries[q]);
        const std::vector<std::string> firsts = first_replies(bot, queries[q]);
        if (replies.size() != want.size() || firsts.size() != want.size()) {
          fail(call, "segment count of [" + queries[q] + "]");
          continue;
        }
        for (size_t s = 0; s < want.size(); ++s) {
          if (firsts[s] != want[s].first) fail(call, "first reply to [" + queries[q] + "]");
          if (!may_draw(bot, want[s], replies[s]))
            fail(call, "reply [" + replies[s] + "] to [" + queries[q] + "]");
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(wrong.load(), 0) << first_failure;
  // A figure for the record, not a check.
  std::printf("%d calls from %d threads in %.2f s: %.0f calls/s\n", kCalls, kThreads, seconds,
              kCalls / seconds);
}

}  // namespace
}  // namespace tovix
