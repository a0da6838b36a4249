// run_in_parallel: both halves run, on two threads, and a throwing half
// neither ends the process nor is lost.
#include "base/two_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tovix {
namespace {

TEST(TwoThreads, RunsBothHalvesOnDifferentThreads) {
  std::thread::id ids[2];
  run_on_two_threads([&](int half) { ids[half] = std::this_thread::get_id(); });
  EXPECT_EQ(ids[0], std::this_thread::get_id());
  EXPECT_NE(ids[1], std::thread::id());
  EXPECT_NE(ids[1], ids[0]);
}

TEST(TwoThreads, CarriesAnExceptionFromEitherHalfAfterBothEnded) {
  struct Case {
    const char* name;
    bool here_throws, there_throws;
    const char* expected;  // what() of the exception the caller sees
  };
  const Case cases[] = {
      {"calling half throws", true, false, "here"},
      {"second half throws", false, true, "there"},
      {"both throw: the calling half's wins", true, true, "here"},
  };
  for (const Case& c : cases) {
    std::atomic<int> finished{0};
    try {
      run_in_parallel(
          [&] {
            if (c.here_throws) throw std::runtime_error("here");
            ++finished;
          },
          [&] {
            // Outlive the calling half, so that a missing join would be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
            if (c.there_throws) throw std::runtime_error("there");
          });
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.expected) << c.name;
    }
    // The second half had ended before the exception reached the caller.
    EXPECT_EQ(finished.load(), c.here_throws ? 1 : 2) << c.name;
  }
}

TEST(TwoThreads, LackOfMemoryOnTheCallingHalfIsCaught) {
  // Before the helper, `std::thread other(fn, 1); fn(0); other.join();`
  // ended the process here.
  EXPECT_THROW(run_on_two_threads([](int half) {
                 if (half == 0) throw std::bad_alloc();
               }),
               std::bad_alloc);
}

TEST(TwoThreads, ManyCallersAndNestedSplitsAllFinish) {
  // Helper threads are reused: 16 callers at once, each splitting twice
  // over, and every half runs exactly once.
  std::atomic<int> halves{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 16; ++c)
    callers.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        run_on_two_threads([&](int) { run_on_two_threads([&](int) { ++halves; }); });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(halves.load(), 16 * 200 * 4);
}

#ifndef _WIN32
#if defined(__SANITIZE_THREAD__)
#define TOVIX_TSAN_TEST 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVIX_TSAN_TEST 1
#endif
#endif

TEST(TwoThreads, AForkedChildSplitsWithHelpersOfItsOwn) {
#ifdef TOVIX_TSAN_TEST
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
  // The parent's helpers wait idle; the child has none of their threads.
  run_on_two_threads([](int) {});
  const pid_t child = fork();
  if (child == 0) {
    std::atomic<int> halves{0};
    run_on_two_threads([&](int) { ++halves; });
    _exit(halves.load() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace tovix
