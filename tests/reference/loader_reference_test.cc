// The literal twin's own reading of a hand-made file, and its UTF-8 check at
// the edges of the encoding: the differential test only shows that the twin
// and the loader agree, these show that the twin reads as intended.
#include "reference/loader_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tovix::reference {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using tovix::testing::TempFolder;

// Feeds byte strings through a temporary folder to read_folder_literally and compares what comes
// back with answers worked out by hand. The first test mixes line endings and Unicode blank lines
// in one file and checks six fields. The second puts edge-of-range sequences between valid
// characters and looks at whether the file's pair survives. Each reading has its own TempFolder,
// so files from another reading cannot add pairs.
TEST(LoaderReference, OneFileIntoAllSixFields) {
  TempFolder dir;
  dir.write("k.txt",
            " \r\nApple\r\n\xE2\x80\xA8\r\n苹果\n\xC2\x85\n好\n\n单字\r\rwhy?？\r \rbecause\nof "
            "this\n\n\n\n"
            "apple\n\n苹果\n\nPear \xE3\x80\x80\r\n\r\n苹果\n\nodd\r\n");
  LiteralKnowledge kb = read_folder_literally(dir.path());
  // The blocks 好 and 单字 leave no pair, and the final block, odd, has no partner.
  EXPECT_THAT(kb.qa_pairs, ElementsAre(Pair("Apple", "苹果"), Pair("why?？", "because\nof this"),
                                       Pair("apple", "苹果"), Pair("Pear", "苹果")));
  using Texts = std::vector<std::string>;
  // The question why?？ is also stored as why?: one mark comes off the end, not both.
  EXPECT_THAT(kb.responses,
              ElementsAre(Pair("Apple", Texts{"苹果"}), Pair("why?？", Texts{"because\nof this"}),
                          Pair("why?", Texts{"because\nof this"}), Pair("apple", Texts{"苹果"}),
                          Pair("Pear", Texts{"苹果"})));
  // Apple and apple fold into one key here, and their equal answers are both kept.
  EXPECT_THAT(kb.english_index,
              ElementsAre(Pair("apple", Texts{"苹果", "苹果"}), Pair("pear", Texts{"苹果"})));
  EXPECT_THAT(kb.reverse_index, ElementsAre(Pair("苹果", Texts{"Apple", "apple", "Pear"})));
  EXPECT_THAT(kb.questions_list, ElementsAre("Apple", "why?？", "why?", "apple", "Pear"));
  EXPECT_THAT(kb.answers_list, ElementsAre("苹果"));
}

TEST(LoaderReference, Utf8AtTheEdgesOfTheEncoding) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {std::string(1, '\0'), true},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},
      {"\xEE\x80\x80", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\x80", false},
      {"\xE4\xBD", false},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    dir.write("k.txt", "问题\n\n答" + c.bytes + "案");
    // One bad sequence costs the file its pair; it is not repaired.
    EXPECT_EQ(read_folder_literally(dir.path()).qa_pairs.size(), c.valid ? 1u : 0u)
        << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace tovix::reference
