// Block cutting, and the split points that let a file be cut piece by piece.
#include "knowledge/block_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "reference/block_cutter_reference.h"

namespace tovix {
namespace {

// The blocks of any text, by the plain cutter.
std::vector<std::string> blocks_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view b : reference::cut_blocks(text)) out.emplace_back(b);
  return out;
}

std::vector<std::string> lf_blocks_of(std::string_view text) {
  std::vector<std::string> out;
  cut_lf_blocks(text, [&](std::string_view b) { out.emplace_back(b); });
  return out;
}

using FeedFinder = size_t (*)(const char*, size_t, uint32_t*);

// The line-feed finders this processor can run, by name: the one
// cut_lf_blocks picks, the portable one, and the AVX2 one where there is AVX2.
std::vector<std::pair<const char*, FeedFinder>> feed_finders() {
  std::vector<std::pair<const char*, FeedFinder>> finders = {
      {"chosen", cutter_detail::find_line_feeds}, {"plain", cutter_detail::find_line_feeds_plain}};
  if (cutter_detail::line_feeds_have_avx2())
    finders.emplace_back("avx2", cutter_detail::find_line_feeds_avx2);
  return finders;
}

std::vector<std::string> lf_blocks_with(std::string_view text, FeedFinder finder) {
  std::vector<std::string> out;
  cut_lf_blocks_with(text, finder, [&](std::string_view b) { out.emplace_back(b); });
  return out;
}

// The blocks of `text` cut at line feeds found ahead, stretch by stretch
// (of random lengths), as the piece reader finds them: cut at once, and
// cut ahead into recorded blocks (as the reader does for the loader), then
// taken from the record. Both must give the blocks.
std::pair<std::vector<std::string>, std::vector<std::string>> lf_blocks_found_ahead(
    std::string_view text, std::mt19937& rng) {
  MappedArray<uint32_t> feeds;
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min<size_t>(text.size() - at, 1 + rng() % 5000);
    EXPECT_FALSE(append_line_feeds(text.substr(at, n), static_cast<uint32_t>(at), feeds));
    at += n;
  }
  const std::span<const uint32_t> found(feeds.data(), feeds.size());
  std::vector<std::string> at_once, cut_ahead;
  cut_lf_blocks_at(text, found, [&](std::string_view b) { at_once.emplace_back(b); });
  MappedArray<uint64_t> blocks;
  append_cut_blocks(text, found, blocks);
  for_each_cut_block(text, std::span<const uint64_t>(blocks.data(), blocks.size()),
                     [&](std::string_view b) { cut_ahead.emplace_back(b); });
  return {at_once, cut_ahead};
}

TEST(BlockCutter, CuttingAtASplitPointChangesNothing) {
  // Random texts over an alphabet rich in line ends and whitespace.
  const std::vector<std::string> alphabet = {"a", "好", "\n",           "\r",       "\r\n",
                                             " ", "\t", "\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\xA8"};
  std::mt19937 rng(7);
  int split_found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int len = rng() % 30;
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    size_t cut = find_split_point(text);
    if (cut == 0) continue;
    ++split_found;
    std::vector<std::string> parts = blocks_of(std::string_view(text).substr(0, cut));
    for (auto& b : blocks_of(std::string_view(text).substr(cut))) parts.push_back(b);
    ASSERT_EQ(parts, blocks_of(text)) << "cut at " << cut << " of [" << text << "]";
  }
  EXPECT_GT(split_found, 1000);
}

TEST(BlockCutter, FastLineFeedCuttingMatchesThePlainMethod) {
  // LF-only texts rich in whitespace of every width, some longer than the
  // window of line feeds the fast method works through.
  const std::vector<std::string> alphabet = {"a",
                                             "好",
                                             "\n",
                                             "\n",
                                             "\n\n",
                                             " ",
                                             "\t",
                                             "\xE3\x80\x80",
                                             "\xC2\xA0",
                                             "\xC2\x85",
                                             "\xE2\x80\xA8",
                                             "\xE2\x80\x8B",
                                             "\xE1\x9A\x80",
                                             "\xE2\x81\x9F",
                                             "\xEF\xBC\x9F"};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int len = round % 100 == 0 ? 40000 : static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    const std::vector<std::string> expected = blocks_of(text);
    ASSERT_EQ(lf_blocks_of(text), expected)
        << "[" << (text.size() < 200 ? text : "long text") << "]";
    for (const auto& [name, finder] : feed_finders()) {
      ASSERT_EQ(lf_blocks_with(text, finder), expected)
          << name << " [" << (text.size() < 200 ? text : "long text") << "]";
    }
    const auto [at_once, cut_ahead] = lf_blocks_found_ahead(text, rng);
    ASSERT_EQ(at_once, expected) << "found ahead [" << (text.size() < 200 ? text : "long text")
                                 << "]";
    ASSERT_EQ(cut_ahead, expected)
        << "cut ahead [" << (text.size() < 200 ? text : "long text") << "]";
  }
}

TEST(BlockCutter, LineFeedFindersAgreeAroundVectorWidths) {
  // Every length up to 300 bytes (so 32- and 64-byte blocks with every kind
  // of tail), then lengths around multiples of 64 up to the whole window;
  // line feeds now dense, now sparse, now at the block edges.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t k = 64; k <= cutter_detail::kWindow; k *= 2)
    for (size_t n = k - 2; n <= k + 2 && n <= cutter_detail::kWindow; ++n) lengths.push_back(n);
  std::mt19937 rng(13);
  std::vector<uint32_t> expected(cutter_detail::kWindow), found(cutter_detail::kWindow);
  for (size_t n : lengths) {
    for (int round = 0; round < 4; ++round) {
      const unsigned per_thousand = round == 0 ? 500 : round == 1 ? 20 : round == 2 ? 1000 : 0;
      std::string text(n, 'a');
      for (char& c : text) c = rng() % 1000 < per_thousand ? '\n' : "ab\xE5\x0B"[rng() % 4];
      if (round == 3) {  // line feeds on the 32-byte edges only
        for (size_t at = 31; at < n; at += 32) text[at] = '\n';
        if (n > 0) text[0] = text[n - 1] = '\n';
      }
      // Each position in order, the literal way.
      size_t count = 0;
      for (size_t i = 0; i < n; ++i)
        if (text[i] == '\n') expected[count++] = static_cast<uint32_t>(i);
      for (const auto& [name, finder] : feed_finders()) {
        ASSERT_EQ(finder(text.data(), n, found.data()), count) << name << " length " << n;
        ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + count, found.begin()))
            << name << " length " << n;
      }
      // Found ahead, after others, with an offset; and a CR anywhere
      // (first, last, on a block edge, in the tail) is reported.
      for (bool avx2 : {false, cutter_detail::line_feeds_have_avx2()}) {
        MappedArray<uint32_t> ahead;
        ahead.push_back(7);
        ASSERT_FALSE(cutter_detail::append_line_feeds_with(text, 1000, ahead, avx2)) << n;
        ASSERT_EQ(ahead.size(), count + 1) << "length " << n << " avx2 " << avx2;
        for (size_t k = 0; k < count; ++k) ASSERT_EQ(ahead[k + 1], expected[k] + 1000);
        for (size_t at : {size_t{0}, n / 2, n - 1, n / 64 * 64, n / 64 * 64 + 31})
          if (at < n) {
            std::string with_cr = text;
            with_cr[at] = '\r';
            MappedArray<uint32_t> unused;
            ASSERT_TRUE(cutter_detail::append_line_feeds_with(with_cr, 0, unused, avx2))
                << "length " << n << " CR at " << at << " avx2 " << avx2;
          }
      }
    }
  }
}

TEST(BlockCutter, LineEndsInsideBlocksBecomeLf) {
  std::string_view in = "a\r\nb\rc\n\rd";
  std::string out(in.size(), '?');
  out.resize(copy_with_lf_line_ends(out.data(), in));
  EXPECT_EQ(out, "a\nb\nc\n\nd");
}

}  // namespace
}  // namespace tovix
