// Strict UTF-8 validation (scalar and AVX2, which must always agree),
// decoding and repair.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <random>

#include "text/utf8_avx2.h"

namespace tovix {
namespace {

// Checks a table of valid and invalid byte strings against the UTF-8 validators, then uses the
// scalar validator as the reference for the AVX2 one on longer inputs. The table supplies known
// answers; agree() compares the validators on a text and hands back the scalar verdict, while
// filler() and offsets() place sequences at chosen distances from the start. Later tests add byte
// pairs, cut prefixes, random sequences and edited text, with fixed generator seeds. Decoding and
// repair have small tests with exact results.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

// Shared by the plain test and the offset test, so a case added here is also tried around the
// block edges. Cases with an inner NUL need an explicit length, as "nul" has, or the string would
// end at that byte.
const std::vector<Utf8Case>& cases() {
  static const std::vector<Utf8Case> table = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"nul", std::string("a\0b", 3), true},
      {"two byte", "\xC2\xA0", true},
      {"cjk", "\xE4\xBD\xA0\xE5\xA5\xBD", true},
      {"last bmp", "\xEF\xBF\xBF", true},
      {"noncharacter U+FFFE", "\xEF\xBF\xBE", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"range edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", true},
      {"plane edges", "\xF0\x90\x80\x80\xF1\x80\x80\x80\xF3\xBF\xBF\xBF", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three byte", "\xE0\x80\xAF", false},
      {"overlong four byte", "\xF0\x80\x80\xAF", false},
      {"overlong nul", "\xC0\x80", false},
      {"overlong U+07FF", "\xE0\x9F\xBF", false},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", false},
      {"surrogate D800", "\xED\xA0\x80", false},
      {"surrogate DFFF", "\xED\xBF\xBF", false},
      {"above 10FFFF", "\xF4\x90\x80\x80", false},
      {"above 10FFFF by 101_____", "\xF4\xA0\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"F7 lead", "\xF7\xBF\xBF\xBF", false},
      {"five byte form", "\xF8\x88\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"stray continuation", "a\x80", false},
      {"continuation after three bytes", "\xE4\xBD\xA0\x80", false},
      {"continuation after four bytes", "\xF0\x9F\x98\x80\xBF", false},
      {"lead then lead", "\xC2\xC2\xA0", false},
      {"ascii inside three bytes", "\xE4\x41\xA0", false},
      {"ascii inside four bytes", "\xF0\x9F\x41\x80", false},
      {"truncated two", "\xC2", false},
      {"truncated three", "\xE4\xBD", false},
      {"truncated four", "\xF0\x9F\x98", false},
      {"truncated inside ascii run", "abcdefgh\xE4\xBDxyzxyzxyz", false},
  };
  return table;
}

TEST(Utf8, AcceptsExactlyWellFormedSequences) {
  for (const auto& c : cases()) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(is_valid_utf8_scalar(c.bytes), c.valid) << c.name;
  }
}

// The text holds characters of 1, 2, 3 and 4 bytes, 10 bytes in total.
TEST(Utf8, DecodesAndCountsCodePoints) {
  std::string text = "a\xC2\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80";
  EXPECT_EQ(count_code_points(text), 4u);
  EXPECT_TRUE(to_code_points(text) == (std::u32string{U'a', 0xA0, 0x4F60, 0x1F600}));
  EXPECT_EQ(to_utf8(to_code_points(text)), text);
  size_t end = text.size();
  // prev_code_point moves end back over the character it returns: from 10 to 6, the first byte of
  // the four-byte emoji.
  EXPECT_EQ(uint32_t(prev_code_point(text, end)), 0x1F600u);
  EXPECT_EQ(end, 6u);
}

// U+FFFD is EF BF BD, so the number of those triples in an expected string is the number of
// replacements made.
TEST(Utf8, RepairReplacesEachMaximalIllFormedPart) {
  EXPECT_EQ(repair_utf8("ok"), "ok");
  EXPECT_EQ(repair_utf8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(repair_utf8("\xE4\xBD"
                        "x"),
            "\xEF\xBF\xBD"
            "x");
  // A surrogate lead E0 ED A0: ED then A0 fails, so each byte is replaced.
  EXPECT_EQ(repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The AVX2 validator against the scalar reference. Blocks are 64 bytes of two
// 32-byte halves, so faults are placed at every offset around the first block
// edges and around the 4 KiB point where the validator looks at its flags.
class Utf8Avx2 : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, which matters because the bodies call the
  // AVX2 code directly and would execute instructions the processor lacks.
  void SetUp() override {
    if (!avx2_available()) GTEST_SKIP() << "processor without AVX2";
  }

  // Both validators (and the dispatching one) agree on `text`; returns the
  // reference answer.
  static ::testing::AssertionResult agree(std::string_view text, bool* reference = nullptr) {
    // The scalar verdict is stored before the comparison, so the caller has it even when the
    // validators disagree.
    const bool scalar = is_valid_utf8_scalar(text);
    if (reference) *reference = scalar;
    if (is_valid_utf8_avx2(text) != scalar || is_valid_utf8(text) != scalar)
      return ::testing::AssertionFailure()
             << "scalar says " << scalar << " for " << ::testing::PrintToString(std::string(text));
    return ::testing::AssertionSuccess();
  }

  // Valid text of exactly `size` bytes, in one of three styles.
  static std::string filler(size_t size, int style) {
    static const char* const kPieces[] = {"question ", "你好，今天天气怎么样？", "é·中𝄞\n"};
    const std::string_view piece = kPieces[style];
    std::string out;
    // Walks the piece one whole character at a time and wraps at its end. With size 10 and style
    // 1, three characters of three bytes give 9 bytes, the fourth would reach 12 and stops the
    // loop, and one 'x' fills the last byte. A character is never cut, so the filler cannot itself
    // be the fault.
    for (size_t k = 0; out.size() < size;) {
      size_t pos = k % piece.size();
      size_t next = pos;
      next_code_point(piece, next);
      if (out.size() + (next - pos) > size) break;
      out.append(piece.substr(pos, next - pos));
      k = next;
    }
    out.append(size - out.size(), 'x');  // ASCII padding to the exact size
    return out;
  }

  // The ranges bracket byte 32 and byte 64, then byte 128 where the second block ends, then byte
  // 4096.
  static std::vector<size_t> offsets() {
    std::vector<size_t> list;
    for (size_t i = 0; i <= 70; ++i) list.push_back(i);
    for (size_t i = 120; i <= 136; ++i) list.push_back(i);
    for (size_t i = 4090; i <= 4100; ++i) list.push_back(i);
    return list;
  }
};

TEST_F(Utf8Avx2, TableCasesAtEveryOffsetInsideLongText) {
  for (const auto& c : cases()) {
    for (int before = 0; before < 3; ++before) {
      for (size_t offset : offsets()) {
        // The head is exactly `offset` bytes before the case, so the case starts at that offset
        // whatever the filler's style.
        const std::string head = filler(offset, before) + c.bytes;
        // Followed by ASCII, by Chinese, and by nothing (the case ends the text).
        for (const std::string& text : {head + filler(150, 0), head + filler(150, 1), head}) {
          bool reference;
          ASSERT_TRUE(agree(text, &reference)) << c.name << " at " << offset;
          // Agreement alone would let both validators be wrong together, so the verdict is also
          // held to the table. Valid filler on either side cannot change it, since no tail begins
          // with a continuation byte.
          ASSERT_EQ(reference, c.valid) << c.name << " at " << offset;
        }
      }
    }
  }
}

TEST_F(Utf8Avx2, EveryBytePairAcrossBlockEdges) {
  // All 65536 byte pairs followed by each possible number of continuation
  // bytes, straddling the half-block and block edges.
  for (size_t offset : {31, 62, 63}) {
    // The letters "ab" only hold the place of the pair. At offset 31 the pair lies on bytes 31 and
    // 32, across the half-block edge; at 62 it ends the block and its continuation bytes open the
    // next; at 63 it is split between blocks.
    std::string text = filler(offset, 0) + "ab\x80\x80\x80" + filler(40, 1);
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        text[offset] = static_cast<char>(first);
        text[offset + 1] = static_cast<char>(second);
        for (size_t conts = 0; conts <= 3; ++conts) {
          std::string t = text;
          // Keeps the first `conts` of the three 0x80 bytes. With conts 1, two bytes are erased
          // from offset + 3 and one stays behind the pair.
          t.erase(offset + 2 + conts, 3 - conts);
          ASSERT_TRUE(agree(t)) << std::hex << first << " " << second << " at " << offset;
        }
      }
    }
  }
}

TEST_F(Utf8Avx2, CharactersStraddlingBlockEdgesAndCutEverywhere) {
  const std::string body = filler(300, 2) + filler(300, 1);
  // Shifts of 0 to 70 exceed one block, so the characters of the body meet the block edges in
  // every alignment.
  for (size_t shift = 0; shift <= 70; ++shift) {
    const std::string text = std::string(shift, 'a') + body;
    ASSERT_TRUE(is_valid_utf8_avx2(text)) << shift;
    // A prefix is valid exactly when it ends on a character boundary.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      // Continuation bytes have the form 10xxxxxx. For a character E4 BD A0, cuts before E4 and
      // after A0 are boundaries, while cuts before BD or A0 leave it incomplete.
      const bool boundary =
          cut == text.size() || (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80;
      // The view shares the full text's memory, so the rest of a cut character still lies right
      // behind it; a validator reading past the given size would take the prefix for complete.
      const std::string_view prefix(text.data(), cut);
      ASSERT_EQ(is_valid_utf8_avx2(prefix), boundary) << "shift " << shift << " cut " << cut;
      ASSERT_TRUE(agree(prefix)) << "shift " << shift << " cut " << cut;
    }
  }
}

TEST_F(Utf8Avx2, RandomSequencesOfEdgeCharactersAndBadBytes) {
  // First and last code points of the encoded lengths, with U+D7FF and U+E000 on either side of
  // the surrogates.
  const char32_t kEdges[] = {0x00,    0x41,    0x7F,    0x80,     0x7FF,   0x800,  0xFFF,
                             0x1000,  0xD7FF,  0xE000,  0xFFFD,   0xFFFF,  0x4F60, 0x10000,
                             0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x10FFFF};
  const unsigned char kBad[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF};
  std::mt19937_64 rng(7);
  int valid = 0, invalid = 0;
  for (int round = 0; round < 4000; ++round) {
    const size_t chars = rng() % 120;
    // Rates run 0, 0.004, 0.008 and 0.012. The zero rounds make 1000 of the 4000 texts valid for
    // certain, which covers the lower bound on valid ones below.
    const double bad_rate = (round % 4 == 0) ? 0.0 : 0.004 * static_cast<double>(round % 4);
    std::string text;
    for (size_t k = 0; k < chars; ++k) {
      if (std::uniform_real_distribution<>(0, 1)(rng) < bad_rate)
        text.push_back(static_cast<char>(kBad[rng() % std::size(kBad)]));
      else
        append_utf8(text, kEdges[rng() % std::size(kEdges)]);
    }
    bool reference;
    // The verdict comes from the scalar validator and not from whether a bad byte was added,
    // because two bad bytes such as C2 and 80 can form a valid character.
    ASSERT_TRUE(agree(text, &reference)) << "round " << round;
    (reference ? valid : invalid)++;
  }
  // Both answers must have been exercised for the comparison to mean much.
  EXPECT_GT(valid, 500);
  EXPECT_GT(invalid, 500);
}

TEST_F(Utf8Avx2, MutatedTextAgreesWithReference) {
  std::string base;
  // Six lines of 98 bytes, two in each filler style, so edits fall on ASCII as well as on longer
  // characters.
  for (int k = 0; k < 6; ++k) base += filler(97, k % 3) + "\n";
  ASSERT_TRUE(is_valid_utf8_avx2(base));
  std::mt19937_64 rng(11);
  int invalid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    for (int edits = 1 + rng() % 3; edits > 0; --edits) {
      // Drawn anew for each edit, since inserting and erasing change the size. At most three bytes
      // go from 588, so the text is never empty and the remainder is defined.
      const size_t at = rng() % text.size();
      const char byte = static_cast<char>(rng());
      switch (rng() % 4) {
        case 0:
          text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8)));
          break;
        case 1:
          text[at] = byte;
          break;
        case 2:
          text.insert(text.begin() + at, byte);
          break;
        default:
          text.erase(at, 1);
      }
    }
    bool reference;
    ASSERT_TRUE(agree(text, &reference)) << "round " << round;
    invalid += !reference;
  }
  // Some edits only turn one ASCII character into another and leave the text valid; more than half
  // must still break it.
  EXPECT_GT(invalid, 10000);
}

}  // namespace
}  // namespace tovix
