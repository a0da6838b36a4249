// The two-byte character coding of packed knowledge: any bytes come back
// exactly, however the coded stream is cut into pieces, and a code with no
// meaning is refused.
#include "app/package/character_coding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/package/package_format.h"

namespace tovix::package {
namespace {

// Decodes `coded` cut at the given places.
std::string decode_in_pieces(const CharacterCoding& coding, const std::string& coded,
                             const std::vector<size_t>& cuts) {
  CharacterCoding::Decoder decoder(coding);
  std::string out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(coded.size());
  for (size_t end : ends) {
    const std::string piece = coded.substr(from, end - from);
    std::string buffer(CharacterCoding::max_decoded(piece.size()), '\0');
    const size_t n = decoder.decode(piece, buffer.data());
    if (n == CharacterCoding::kUnknownCode) return "<unknown code>";
    out.append(buffer, 0, n);
    from = end;
  }
  return decoder.complete() ? out : out + "<incomplete>";
}

const CharacterCoding& sample_coding() {
  static const CharacterCoding coding(
      std::vector<char16_t>{u'的', u'，', u'。', u'问', u'\u0800', u'\uFFFF', u'\uE000', u'「'});
  return coding;
}

TEST(CharacterCoding, AnyBytesComeBackExactlyWhereverTheStreamIsCut) {
  const std::vector<std::string> texts = {
      "",
      "plain ASCII\n\n",
      "的问题，。「」",                                        // in the table, and 」 not
      "\xE0\xA0\x80\xEF\xBF\xBF\xEE\x80\x80",                  // table edges U+0800, U+FFFF
      "\xC0\xC1\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF",  // every lead byte, raw
      "\xE0\x80\x80\xED\xA0\x80\xE7\x9A",                      // overlong, surrogate, cut short
      "\x80\xBF\xE7\x9A\x84\xE7",                              // stray continuation, dangling lead
      "😀的\xF0\x9F\x98\x80",                                   // four-byte characters
      "\xFF\xFF\xC0的\xC0\xC1",
  };
  for (const std::string& text : texts) {
    std::string coded;
    sample_coding().encode(text, coded);
    EXPECT_EQ(decode_in_pieces(sample_coding(), coded, {}), text) << text;
    for (size_t cut = 0; cut <= coded.size(); ++cut)
      EXPECT_EQ(decode_in_pieces(sample_coding(), coded, {cut}), text) << text << " cut " << cut;
    std::vector<size_t> every_byte;
    for (size_t cut = 1; cut < coded.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(decode_in_pieces(sample_coding(), coded, every_byte), text) << text;
  }
}

TEST(CharacterCoding, TableCharactersTakeTwoBytesAndOthersKeepTheirs) {
  std::string coded;
  sample_coding().encode("的x", coded);
  EXPECT_EQ(coded.size(), 3u);
  coded.clear();
  sample_coding().encode("」\xFF", coded);  // not in the table; a raw lead byte takes two
  EXPECT_EQ(coded.size(), 5u);
}

TEST(CharacterCoding, RandomBytesAndCutsRoundTrip) {
  std::mt19937 rng(20261215);
  const std::vector<std::string> atoms = {"的",   "问",   "。",   "」",           "a", "\n", "\xC0",
                                          "\xFF", "\xE7", "\x9A", "\xE0\xA0\x80", "😀"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const size_t atoms_in_text = rng() % 40;
    for (size_t i = 0; i < atoms_in_text; ++i)
      text +=
          rng() % 4 == 0 ? std::string(1, static_cast<char>(rng())) : atoms[rng() % atoms.size()];
    std::string coded;
    sample_coding().encode(text, coded);
    std::vector<size_t> cuts;
    for (size_t at = 0; at < coded.size(); at += 1 + rng() % 5) cuts.push_back(at);
    ASSERT_EQ(decode_in_pieces(sample_coding(), coded, cuts), text) << round;
  }
}

// Long runs of codes, where the decoder takes four at a time, broken by
// codes of one byte (escaped lead bytes), plain bytes and meaningless codes
// at every place in a run of four.
TEST(CharacterCoding, LongRunsOfCodesRoundTrip) {
  std::mt19937 rng(20270102);
  const std::vector<std::string> atoms = {"的", "问", "。", "，", "\xC0", "\xFF", "a", "\n"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t atoms_in_text = 8 + rng() % 60;
    for (size_t i = 0; i < atoms_in_text; ++i)
      text += atoms[rng() % 16 < 13 ? rng() % 4 : rng() % 8];
    std::string coded;
    sample_coding().encode(text, coded);
    ASSERT_EQ(decode_in_pieces(sample_coding(), coded, {}), text) << round;
    const size_t cut = rng() % (coded.size() + 1);
    ASSERT_EQ(decode_in_pieces(sample_coding(), coded, {cut}), text) << round << " cut " << cut;
    // A meaningless code anywhere is found.
    std::string broken = coded;
    const size_t at = rng() % (broken.size() + 1);
    broken.insert(at, "\xC0\x15");
    const std::string decoded = decode_in_pieces(sample_coding(), broken, {});
    if (decoded != "<unknown code>") {
      // Only where the insertion landed inside a code, as its second byte.
      ASSERT_NE(decoded, text) << round;
    }
  }
}

TEST(CharacterCoding, CodesWithNoMeaningAndCutCodesAreRefused) {
  // The table has 8 characters, codes 13..20: code 21 (lead C0, byte 21) means nothing.
  EXPECT_EQ(decode_in_pieces(sample_coding(), "ab\xC0\x15", {}), "<unknown code>");
  EXPECT_EQ(decode_in_pieces(sample_coding(), std::string("ab\xFF\x00", 4), {3}), "<unknown code>");
  EXPECT_EQ(decode_in_pieces(sample_coding(), "ab\xC0", {}), "ab<incomplete>");
}

TEST(CharacterCoding, TableMustHoldDistinctThreeByteCharacters) {
  const std::vector<std::vector<char16_t>> bad = {
      {u'a'},
      {u'\u07FF'},
      {u'\xD800'},
      {u'的', u'问', u'的'},
      std::vector<char16_t>(CharacterCoding::kMaxCharacters + 1, u'的')};
  for (const auto& characters : bad) EXPECT_THROW(CharacterCoding{characters}, PackageError);
  std::vector<char16_t> full;
  for (char16_t c = 0x4E00; full.size() < CharacterCoding::kMaxCharacters; ++c) full.push_back(c);
  const CharacterCoding coding(full);
  // 一 and 丁 open the table, U+5AF2 ends it.
  const std::string last = "\xE4\xB8\x80\xE4\xB8\x81\xE5\xAB\xB2";
  std::string coded;
  coding.encode(last, coded);
  EXPECT_EQ(coded.size(), 6u);
  EXPECT_EQ(decode_in_pieces(coding, coded, {}), last);
}

TEST(CharacterCount, MostFrequentFirstSeenTwiceAndLimited) {
  CharacterCount count;
  count.add("问问问的的。一\xE7\x9A");  // a character cut short is not counted
  EXPECT_EQ(count.most_frequent(10), (std::vector<char16_t>{u'问', u'的'}));
  EXPECT_EQ(count.most_frequent(1), (std::vector<char16_t>{u'问'}));
  count.add("的");  // a tie: the lower code point first
  EXPECT_EQ(count.most_frequent(10), (std::vector<char16_t>{u'的', u'问'}));
}

}  // namespace
}  // namespace tovix::package
