// Waiting on a word: a wait returns at once when the word holds another
// value and not before it is changed, every waiter of a word wakes, and
// rings of threads taking turns on their words lose no wake (a lost one is
// seen within seconds, not as a hang).
#include "platform/wait_word.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/wait_word_cases.h"

namespace tovix {
namespace {

TEST_P(WaitWordTest, ReturnsAtOnceWhenTheWordHoldsAnotherValue) {
  std::atomic<uint32_t> word{5};
  GetParam().wait_while_equal(word, 4);
  GetParam().wake_all(word);  // with no one waiting
}

TEST_P(WaitWordTest, WakesEveryWaiterOfTheWord) {
  std::atomic<uint32_t> word{0};
  std::atomic<int> started{0}, returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i)
    waiters.emplace_back([&] {
      started.fetch_add(1);
      GetParam().wait_while_equal(word, 0);
      EXPECT_EQ(word.load(), 1u);
      returned.fetch_add(1);
    });
  while (started.load() < 6) std::this_thread::yield();
  // Time for them to fall asleep: a wait that returned while the word still
  // held its value shows here.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned.load(), 0);
  word.store(1);
  GetParam().wake_all(word);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(returned.load(), 6);
}

TEST_P(WaitWordTest, ThreadsTakingTurnsLoseNoWake) {
  // Rings of threads count up a word of their own in turns: thread k of a
  // ring moves it on from every value v with v % kRing == k, waking the
  // others, of whom all but the next find it is not their turn and sleep
  // again, so that some thread is often between its check and its sleep
  // when the word moves on. A wake lost there would stop the ring for good:
  // the watch below sees a word stand still, fails the test and wakes it
  // again so that the threads can end.
  constexpr int kRings = 2;
  constexpr uint32_t kRing = 4;
  constexpr uint32_t kCount = 50000;
  std::array<std::atomic<uint32_t>, kRings> words{};
  const WaitWordCalls calls = GetParam();
  auto take_turns = [&calls](std::atomic<uint32_t>& word, uint32_t k) {
    for (uint32_t turn = k; turn < kCount; turn += kRing) {
      for (uint32_t now = word.load(std::memory_order_acquire); now != turn;
           now = word.load(std::memory_order_acquire))
        calls.wait_while_equal(word, now);
      word.store(turn + 1, std::memory_order_release);
      calls.wake_all(word);
    }
  };
  std::vector<std::thread> threads;
  for (auto& word : words)
    for (uint32_t k = 0; k < kRing; ++k) threads.emplace_back(take_turns, std::ref(word), k);
  // Each ring's count as last seen, and for how many looks it stood still.
  std::array<uint32_t, kRings> seen{};
  std::array<int, kRings> still{};
  for (bool done = false; !done;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = true;
    for (int r = 0; r < kRings; ++r) {
      const uint32_t now = words[r].load();
      if (now == kCount) continue;
      done = false;
      still[r] = now == seen[r] ? still[r] + 1 : 0;
      seen[r] = now;
      if (still[r] == 200) {  // 2 s
        ADD_FAILURE() << "ring " << r << " stopped at " << now << ": a wake was lost";
        calls.wake_all(words[r]);
        still[r] = 0;
      }
    }
  }
  for (std::thread& t : threads) t.join();
  for (const auto& word : words) EXPECT_EQ(word.load(), kCount);
}

INSTANTIATE_TEST_SUITE_P(System, WaitWordTest,
                         testing::Values(WaitWordCalls{"system", platform::wait_while_equal,
                                                       platform::wake_all}),
                         wait_word_name);

}  // namespace
}  // namespace tovix
