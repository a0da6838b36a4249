// count_line_feeds: the same count as byte by byte, at every start and
// length around the vector steps (32 bytes, 255 steps before the lanes are
// summed), and in a text made only of line feeds.
#include "line_feed_count.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tovix::check {
namespace {

TEST(LineFeedCount, SameAsByteByByte) {
  std::mt19937 random(7);
  std::string text(3 * 255 * 32 + 100, 'x');
  for (char& c : text)
    if (random() % 5 == 0) c = '\n';
  for (size_t start : {0, 1, 31, 33}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{255 * 32},
                     size_t{255 * 32 + 1}, text.size() - start}) {
      SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(n));
      EXPECT_EQ(count_line_feeds(text.data() + start, n),
                count_line_feeds_plain(text.data() + start, n));
    }
  }
  // Every byte a line feed: a lane adds 255 before it is summed.
  const std::string feeds(2 * 255 * 32 + 7, '\n');
  EXPECT_EQ(count_line_feeds(feeds.data(), feeds.size()), feeds.size());
}

}  // namespace
}  // namespace tovix::check
