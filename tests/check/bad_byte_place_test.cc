// find_bad_byte: the byte, line and column of a file's first byte that is not UTF-8,
// the same whatever the size of the pieces the file is read in (down to one
// byte, so that every case is cut inside a character and between a CR and
// its LF).
#include "bad_byte_place.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tovix::check {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::optional<BadBytePlace> want;  // byte, line, column
};

TEST(BadBytePlace, SameByteLineAndColumnForEveryPieceSize) {
  const std::string filler(70000, 'x');  // more than one stretch of the validator
  const std::vector<Case> cases = {
      {"at the start", "\xff问题\n", BadBytePlace{0, 1, 1}},
      {"after LF lines", "好\n\n答\n\xff", BadBytePlace{9, 4, 1}},
      {"CR LF counts once", "a\r\n\r\nb\xfe", BadBytePlace{6, 3, 2}},
      {"lone CRs", "a\r\rb\r\x80", BadBytePlace{5, 4, 1}},
      {"a CR just before", "a\r\xff", BadBytePlace{2, 2, 1}},
      {"a truncated character at the end", "好\n\n答\xe5\xa5", BadBytePlace{8, 3, 4}},
      {"a stray continuation after a four-byte character", "\n😀\x80", BadBytePlace{5, 2, 5}},
      {"overlong", "ab\xc0\xaf", BadBytePlace{2, 1, 3}},
      {"encoded surrogate", "\n\xed\xa0\x80", BadBytePlace{1, 2, 1}},
      {"past a stretch", filler + "\r\n" + filler + "\xf8", BadBytePlace{140002, 2, 70001}},
      {"at the start of a CR LF line", "好\r\n\xff", BadBytePlace{5, 2, 1}},
      {"after CR LF mid-line", "a\r\nbc\xff\r\n", BadBytePlace{5, 2, 3}},
      {"valid", "问题\r\n\r\n回答😀\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  const tovix::testing::TempFolder dir;
  for (const Case& c : cases) {
    const auto file = dir.write("f.txt", c.bytes);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{7},
                               size_t{4096}, kBadBytePiece}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const std::optional<BadBytePlace> got = find_bad_byte(file, piece);
      ASSERT_EQ(got.has_value(), c.want.has_value());
      if (!got) continue;
      EXPECT_EQ(got->byte, c.want->byte);
      EXPECT_EQ(got->line, c.want->line);
      EXPECT_EQ(got->column, c.want->column);
    }
  }
}

TEST(BadBytePlace, NothingForAFileThatCannotBeRead) {
  const tovix::testing::TempFolder dir;
  EXPECT_FALSE(find_bad_byte(dir.path() / "missing.txt"));
  EXPECT_FALSE(find_bad_byte(dir.path()));
}

}  // namespace
}  // namespace tovix::check
