// Normalisation: strip, full lower-casing, deletion of thirteen punctuation marks.
#include "engine/similarity/normalize.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/utf8.h"

namespace tovix {
namespace {

TEST(Normalize, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello, World!", "hello world"},
      {"hello world", "hello world"},
      {"", ""},
      {" \t\u3000 ", ""},
      {"，。！？,.!?；;：:、", ""},
      {"\u3000你好 吗？\u00A0", "你好 吗"},  // inner space stays
      {"ＡＢＣ", "ａｂｃ"},                  // full-width letters lower-case
      {"\u0130", "i\u0307"},                 // İ becomes two characters
      {"ΟΔΟΣ", "οδος"},                      // final sigma
      {"ΣΑ", "σα"},                          // non-final sigma
      {"iPhone多少钱?", "iphone多少钱"},
      {"A.B:C", "abc"},
      {"（你好）—「好」…", "（你好）—「好」…"},  // other punctuation stays
      {"\uFEFFHi", "\uFEFFhi"},                  // U+FEFF is not whitespace
      {"\u200B?", "\u200B"},                     // nor is U+200B
      {"ÀÉÎ Straße", "àéî straße"},
      {"Ǆ", "ǆ"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

TEST(Normalize, CodePointFormAgreesWithUtf8Form) {
  std::u32string cps;
  for (const char* s : {"Hello, World!", "\u0130stanbul？", "ΟΔΟΣ ΟΔΟΣ", "\U00010400x",
                        "  你好，World？ ", "\u3000問題：X。\u3000", "", " \t "}) {
    normalize_to_code_points(s, cps);
    EXPECT_EQ(to_utf8(cps), normalize(s)) << s;
  }
  // Every code point, between characters that keep the one-pass form busy.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s = "A中";
    append_utf8(s, cp);
    s += "b，";
    normalize_to_code_points(s, cps);
    ASSERT_EQ(to_utf8(cps), normalize(s)) << std::hex << static_cast<uint32_t>(cp);
  }
}

// The fast path skips ICU for texts whose characters do not change when
// lower-cased; check against ICU for every code point alone, and inside a
// text that forces the ICU path.
TEST(Normalize, MatchesIcuForEveryCodePoint) {
  auto icu_lower = [](const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  // The thirteen marks normalising deletes, written out here rather than
  // taken from the code under test.
  static const std::u32string kMarks = U"，。！？,.!?；;：:、";
  auto drop_punctuation = [](const std::string& s) {
    std::string out;
    for (char32_t c : to_code_points(s))
      if (kMarks.find(c) == std::u32string::npos) append_utf8(out, c);
    return out;
  };
  size_t mismatches = 0;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = "x";
    append_utf8(s, c);
    s += "y";
    std::string expected = drop_punctuation(icu_lower(s));
    if (normalize(s) != expected ||
        normalize("\u0130" + s) != drop_punctuation(icu_lower("\u0130" + s))) {
      if (++mismatches < 10) ADD_FAILURE() << "U+" << std::hex << uint32_t(c);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tovix
