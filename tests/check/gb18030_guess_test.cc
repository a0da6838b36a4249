// looks_like_gb18030: Chinese text in GBK or GB18030 is named so, other
// bytes that are not UTF-8 are not, and a prefix that cuts a character
// judges by what comes before it.
#include "gb18030_guess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tovix::check {
namespace {

// 长城有多长？ CR LF CR LF 两万多公里。 CR LF, in GBK.
const std::string kGbk =
    "\xB3\xA4\xB3\xC7\xD3\xD0\xB6\xE0\xB3\xA4\xA3\xBF\r\n\r\n"
    "\xC1\xBD\xCD\xF2\xB6\xE0\xB9\xAB\xC0\xEF\xA1\xA3\r\n";

TEST(Gb18030Guess, ChineseInGbkOrGb18030AndNothingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    bool want;
  };
  const std::vector<Case> cases = {
      {"GBK Chinese", kGbk, true},
      {"after ASCII lines", "hello\r\n\r\nworld\r\n\r\n" + kGbk, true},
      // U+20000 takes four bytes in GB18030 only.
      {"a four-byte GB18030 ideograph", "\x95\x32\x82\x36\n\n" + kGbk, true},
      // "Crème brûlée\n\nun café\n": è and û pass as ideographs before a
      // letter, é before a line feed is no GB18030.
      {"Latin-1",
       "Cr\xE8me br\xFBl\xE9"
       "e\n\nun caf\xE9\n",
       false},
      {"a zip's bytes", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00\xFF\xFE\x80\x81", 14),
       false},
      {"ASCII only: nothing Chinese", "question\n\nanswer\n", false},
      // Greek capitals in GBK (row A6) with one ideograph: not Chinese text.
      {"mostly Greek", "\xA6\xA1\xA6\xA2\xA6\xA3\xA6\xA4\xB3\xA4", false},
      // Four bytes whose first is unassigned in GB18030.
      {"an unassigned four-byte code", kGbk + "\xFE\x39\xFE\x39", false},
      {"cut inside a character at the end of the file", kGbk + "\xB3", false},
      {"empty", "", false},
  };
  const tovix::testing::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_gb18030(dir.write("f.txt", c.bytes)), c.want);
  }
}

TEST(Gb18030Guess, APrefixMayCutACharacter) {
  const tovix::testing::TempFolder dir;
  const auto file = dir.write("f.txt", kGbk + kGbk);
  EXPECT_TRUE(looks_like_gb18030(file, kGbk.size() + 1));  // inside 长
  EXPECT_TRUE(looks_like_gb18030(file, 3));                // 长, then half of 城
  EXPECT_FALSE(looks_like_gb18030(dir.path() / "missing.txt"));
}

}  // namespace
}  // namespace tovix::check
