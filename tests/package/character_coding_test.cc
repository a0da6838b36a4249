// The two-byte character coding of packed knowledge: any bytes come back
// exactly, however the coded stream is cut into pieces, and a code with no
// meaning is refused.
#include "package/character_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "package/package_format.h"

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

// The vector paths against the scalar loop, on coded streams made directly
// (not by encode, so that they also hold what encode never writes) from
// units drawn with each mix's weights.
enum Unit { kPlain, kCharacter, kLeadSecond, kEscape, kUnknown, kBareLead, kAnyByte, kUnitKinds };
struct Mix {
  const char* name;
  std::array<int, kUnitKinds> weights;
};

// What decoding `coded` in pieces ending at `ends` on `path` gives: the bytes,
// "<unknown code>" or "<incomplete>" after them. Each piece has exactly the
// room max_decoded promises, followed by guard bytes that must stay as they
// are (ASan sees the rest).
std::string decode_on(CharacterCoding::Path path, const CharacterCoding& coding,
                      const std::string& coded, const std::vector<size_t>& ends) {
  constexpr size_t kGuard = 64;
  CharacterCoding::Decoder decoder(coding);
  std::string out;
  size_t from = 0;
  for (size_t end : ends) {
    const size_t room = CharacterCoding::max_decoded(end - from);
    std::vector<char> buffer(room + kGuard, '\x5A');
    const size_t n =
        decoder.decode(std::string_view(coded).substr(from, end - from), buffer.data(), path);
    if (std::count(buffer.begin() + static_cast<ptrdiff_t>(room), buffer.end(), '\x5A') !=
        static_cast<ptrdiff_t>(kGuard))
      return "<wrote past its room>";
    if (n == CharacterCoding::kUnknownCode) return out + "<unknown code>";
    out.append(buffer.data(), n);
    from = end;
  }
  return decoder.complete() ? out : out + "<incomplete>";
}

TEST(CharacterCodingPaths, VectorPathsDecodeAsTheScalarLoopDoes) {
  // All 3315 codes mean a character, or only 200 of them.
  std::vector<char16_t> all;
  for (char16_t c = 0x4E00; all.size() < CharacterCoding::kMaxCharacters; ++c) all.push_back(c);
  const CharacterCoding full(all);
  const CharacterCoding small(std::vector<char16_t>(all.begin(), all.begin() + 200));
  const std::vector<Mix> mixes = {
      //                            plain char lead2 esc unkn bare any
      {"Chinese text", {{2, 30, 1, 0, 0, 0, 0}}},
      {"only codes", {{0, 1, 0, 0, 0, 0, 0}}},
      {"only plain bytes", {{1, 0, 0, 0, 0, 0, 0}}},
      {"mostly plain bytes", {{3, 1, 0, 0, 0, 0, 0}}},  // 64 bytes: about 50 units
      {"ASCII and a few codes", {{9, 1, 0, 0, 0, 0, 0}}},
      {"leads as second bytes", {{1, 2, 6, 1, 0, 0, 0}}},
      {"escape codes", {{3, 3, 1, 3, 0, 0, 0}}},
      {"alternating", {{1, 1, 0, 1, 0, 0, 0}}},
      {"runs of bare leads", {{1, 1, 0, 0, 0, 6, 0}}},
      {"unknown codes", {{8, 30, 2, 1, 1, 0, 0}}},
      {"any bytes", {{0, 0, 0, 0, 0, 0, 1}}},
      {"everything", {{2, 4, 2, 2, 1, 2, 2}}},
  };
  const std::vector<size_t> lengths = {0,   1,   2,   63,  64,  65,  66,  127, 128,  129,
                                       130, 191, 192, 193, 194, 255, 256, 257, 1000, 4099};
  std::vector<CharacterCoding::Path> paths;
  for (auto path : {CharacterCoding::Path::kAvx512, CharacterCoding::Path::kAvx2})
    if (CharacterCoding::available(path)) paths.push_back(path);
  if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";

  std::mt19937 rng(20270315);
  auto below = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  for (const Mix& mix : mixes) {
    std::discrete_distribution<int> kind(mix.weights.begin(), mix.weights.end());
    for (int round = 0; round < 60; ++round) {
      const CharacterCoding& coding = round % 3 == 2 ? small : full;
      const size_t characters = coding.characters().size();
      const size_t length = lengths[below(lengths.size())] + below(3);
      std::string coded;
      auto code = [&coded](size_t number) {
        static constexpr unsigned char kLeads[] = {0xC0, 0xC1, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
                                                   0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
        coded += static_cast<char>(kLeads[number / 256]);
        coded += static_cast<char>(number % 256);
      };
      while (coded.size() < length) {
        switch (kind(rng)) {
          case kPlain:  // any byte but a lead
            coded += static_cast<char>(rng() % 2 ? '\n' : 0x20 + below(0xA0));
            break;
          case kCharacter:
            code(CharacterCoding::kLeadBytes + below(characters));
            break;
          case kLeadSecond: {  // a code whose second byte is a lead byte
            const size_t number =
                256 * below(13) + (rng() % 2 ? 0xC0 + below(2) : 0xF5 + below(11));
            code(number < CharacterCoding::kLeadBytes + characters ? number : 0xC0);
            break;
          }
          case kEscape:
            code(below(CharacterCoding::kLeadBytes));
            break;
          case kUnknown:  // a code past the table's (none when the table is full)
            code(characters < CharacterCoding::kMaxCharacters
                     ? CharacterCoding::kLeadBytes + characters +
                           below(CharacterCoding::kMaxCharacters - characters)
                     : CharacterCoding::kLeadBytes);
            break;
          case kBareLead:
            coded += static_cast<char>(rng() % 2 ? 0xC0 : 0xFF);
            break;
          case kAnyByte:
            coded += static_cast<char>(rng());
            break;
        }
      }
      // One piece, or cuts at random places (a few of them inside codes).
      std::vector<size_t> ends;
      if (round % 2 == 1)
        for (size_t at = below(200); at < coded.size(); at += 1 + below(300)) ends.push_back(at);
      ends.push_back(coded.size());
      const std::string expected = decode_on(CharacterCoding::Path::kScalar, coding, coded, ends);
      for (auto path : paths)
        ASSERT_EQ(decode_on(path, coding, coded, ends), expected)
            << mix.name << " round " << round << " path " << static_cast<int>(path);
    }
  }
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
