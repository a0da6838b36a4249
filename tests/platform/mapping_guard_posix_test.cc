// Lost pages of mapped files: inside a guarded range (a region's) they read
// as zeros and are counted; anywhere else a SIGBUS still ends the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/mapping_guard_linux.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using testing::TempFolder;

constexpr size_t kPage = 4096;

TEST(MappingGuard, LostPagesOfAGuardedRangeReadAsZerosAndAreCounted) {
  TempFolder dir;
  const auto path = dir.write("f.txt", std::string(3 * kPage, 'x'));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The file's pages and one past its end, as a region maps a placed file.
  void* mapped = mmap(nullptr, 4 * kPage, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_TRUE(platform::guard_mapped_range(mapped, 4 * kPage));
  const volatile char* text = static_cast<const char*>(mapped);
  EXPECT_EQ(text[2 * kPage], 'x');
  const size_t before = platform::replaced_pages();
  ASSERT_EQ(truncate(path.c_str(), kPage), 0);
  EXPECT_EQ(text[10], 'x');
  EXPECT_EQ(text[kPage + 1], 0);
  EXPECT_EQ(text[2 * kPage + 1], 0);
  EXPECT_EQ(platform::replaced_pages(), before + 2);
  EXPECT_EQ(text[3 * kPage + 1], 0);  // the page past the end of the file
  platform::unguard_mapped_range(mapped);
  munmap(mapped, 4 * kPage);
}

// What ends the program when a page outside the region is lost: the default
// action of SIGBUS, or, in sanitizer builds, the sanitizer's own handler,
// which was there before the guard and reports the fault as a "BUS".
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVIX_SANITIZER_HANDLES_SIGBUS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVIX_SANITIZER_HANDLES_SIGBUS 1
#endif
#endif

TEST(MappingGuardDeathTest, LostPagesElsewhereStillEndTheProgram) {
  // The guard installed, on a range elsewhere.
  static const char elsewhere[kPage] = {};
  ASSERT_TRUE(platform::guard_mapped_range(elsewhere, sizeof elsewhere));
  TempFolder dir;
  const auto path = dir.write("g.txt", std::string(2 * kPage, 'y'));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* p = static_cast<const volatile char*>(mapped);
  ASSERT_EQ(p[kPage], 'y');
  // Cut short in the child only; a clean exit (truncate failed, or the read
  // came back) fails the test.
#ifdef TOVIX_SANITIZER_HANDLES_SIGBUS
  EXPECT_DEATH(
      {
        if (truncate(path.c_str(), 0) != 0) _exit(0);
        (void)p[kPage];
        _exit(0);
      },
      "BUS");
#else
  EXPECT_EXIT(
      {
        if (truncate(path.c_str(), 0) != 0) _exit(0);
        (void)p[kPage];
        _exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
#endif
  munmap(mapped, 2 * kPage);
  platform::unguard_mapped_range(elsewhere);
}

}  // namespace
}  // namespace tovix
