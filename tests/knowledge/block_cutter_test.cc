// Block cutting, and the split points that let a file be cut piece by piece.
#include "knowledge/block_cutter.h"

#include <gtest/gtest.h>

#include <random>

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
    ASSERT_EQ(lf_blocks_of(text), blocks_of(text))
        << "[" << (text.size() < 200 ? text : "long text") << "]";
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
