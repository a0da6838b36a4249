// Strict UTF-8 validation, decoding and repair.
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace tovix {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

TEST(Utf8, AcceptsExactlyWellFormedSequences) {
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"nul", std::string("a\0b", 3), true},
      {"two byte", "\xC2\xA0", true},
      {"cjk", "\xE4\xBD\xA0\xE5\xA5\xBD", true},
      {"last bmp", "\xEF\xBF\xBF", true},
      {"noncharacter U+FFFE", "\xEF\xBF\xBE", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three byte", "\xE0\x80\xAF", false},
      {"overlong four byte", "\xF0\x80\x80\xAF", false},
      {"surrogate D800", "\xED\xA0\x80", false},
      {"surrogate DFFF", "\xED\xBF\xBF", false},
      {"above 10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"stray continuation", "a\x80", false},
      {"truncated two", "\xC2", false},
      {"truncated three", "\xE4\xBD", false},
      {"truncated four", "\xF0\x9F\x98", false},
      {"truncated inside ascii run", "abcdefgh\xE4\xBDxyzxyzxyz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(Utf8, DecodesAndCountsCodePoints) {
  std::string text = "a\xC2\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80";
  EXPECT_EQ(count_code_points(text), 4u);
  EXPECT_TRUE(to_code_points(text) == (std::u32string{U'a', 0xA0, 0x4F60, 0x1F600}));
  EXPECT_EQ(to_utf8(to_code_points(text)), text);
  size_t end = text.size();
  EXPECT_EQ(uint32_t(prev_code_point(text, end)), 0x1F600u);
  EXPECT_EQ(end, 6u);
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedPart) {
  EXPECT_EQ(repair_utf8("ok"), "ok");
  EXPECT_EQ(repair_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(repair_utf8("\xE4\xBD" "x"), "\xEF\xBF\xBD" "x");
  // A surrogate lead E0 ED A0: ED then A0 fails, so each byte is replaced.
  EXPECT_EQ(repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tovix
