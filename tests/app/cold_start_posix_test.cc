// From a cold disk the knowledge waits for the window: whether a file or a
// folder is in the file cache is told from the cache itself, and the wait
// ends when the window is up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/cold_start.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;

// Drops the file's pages from the file cache, as a restart of the computer would.
void drop_from_cache(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  close(fd);
}

TEST(ColdStart, TellsWhetherTheKnowledgeIsInTheFileCache) {
  testing::TempFolder dir;
  const fs::path big = dir.write("知识库/大.txt", std::string(8 << 20, 'x'));
  const fs::path small = dir.write("知识库/下/小.txt", std::string(100000, 'y'));
  const fs::path folder = dir.path() / "知识库";
  EXPECT_EQ(mostly_in_file_cache(folder), true);  // just written
  EXPECT_EQ(mostly_in_file_cache(big), true);
  drop_from_cache(small);  // a tenth at most: still mostly there
  EXPECT_EQ(mostly_in_file_cache(folder), true);
  EXPECT_EQ(mostly_in_file_cache(small), false);
  drop_from_cache(big);
  EXPECT_EQ(mostly_in_file_cache(folder), false);
  EXPECT_EQ(mostly_in_file_cache(dir.path() / "没有"), false);
}

TEST(ColdStart, TheWaitEndsWhenTheWindowIsUpOrAtItsLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  wait_for_window(50);  // no window yet: the limit ends it
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  std::thread window([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window_is_up();
  });
  wait_for_window(60000);
  window.join();
  window_is_up();  // again: nothing happens
  wait_for_window(60000);
}

}  // namespace
}  // namespace tovix
