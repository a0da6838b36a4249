// Whitespace set, stripping and the letters-only test.
#include "text/whitespace.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace tovix {
namespace {

// Pins down which code points count as whitespace, then checks the string helpers built around
// such character tests. The set is fixed by a total count together with sampled members and
// neighbours, while strip and the letter helpers are checked on short strings with ASCII and wider
// characters.
TEST(Whitespace, IsExactlyTheTwentyNineCharacters) {
  int count = 0;
  // 5 from 09 to 0D, 4 from 1C to 1F, 11 from 2000 to 200A and 9 single ones make 29.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_whitespace(c);
  EXPECT_EQ(count, 29);
  for (char32_t c : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_whitespace(c)) << std::hex << uint32_t(c);
  for (char32_t c : {0x08, 0x0E, 0x1B, 0x21, 0x84, 0x200B, 0xFEFF, 0x180E})
    EXPECT_FALSE(is_whitespace(c)) << std::hex << uint32_t(c);
}

TEST(Whitespace, StripRemovesBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xE3\x80\x80你 好\xC2\xA0", "你 好"},
      {"\xEF\xBB\xBFx ", "\xEF\xBB\xBFx"},  // U+FEFF is kept
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},   // U+200B is kept
      {"\x1C\xE2\x80\xA8x\xE2\x80\xAF", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.in), c.out) << c.in;
}

TEST(Whitespace, LettersOnly) {
  EXPECT_TRUE(is_letters_only("Apple"));
  for (const char* s : {"", "apple pie", "a1", "e-mail", "caf\xC3\xA9", "Ａ"})
    EXPECT_FALSE(is_letters_only(s)) << s;
  EXPECT_TRUE(has_ascii_letter("iPhone多少钱"));
  EXPECT_FALSE(has_ascii_letter("多少钱１２"));
  EXPECT_EQ(ascii_lower("ApPLE苹果"), "apple苹果");
}

}  // namespace
}  // namespace tovix
