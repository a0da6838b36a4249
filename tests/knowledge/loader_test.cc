// The knowledge loader: file format, walk order, failures and the six fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>

#include "knowledge/key_table.h"
#include "knowledge/knowledge_base.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempFolder;

std::vector<std::string> strings(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

std::vector<std::pair<std::string, std::string>> pairs_of(const KnowledgeBase& kb) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < kb.qa_pairs.size(); ++i)
    out.emplace_back(kb.qa_pairs[i].question, kb.qa_pairs[i].answer);
  return out;
}

std::vector<std::string> keys_of(const KnowledgeBase& kb) {
  std::vector<std::string> out;
  for (size_t i = 0; i < kb.questions_list.size(); ++i) out.emplace_back(kb.questions_list[i]);
  return out;
}

std::vector<std::string> answers_for(const KnowledgeBase& kb, std::string_view key) {
  auto list = kb.responses.find(key);
  return list ? strings(list->to_vector()) : std::vector<std::string>{};
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One file's content and the pairs it must give.
struct FormatCase {
  const char* name;
  std::string content;
  Pairs pairs;
};

TEST(Loader, FileFormat) {
  const FormatCase cases[] = {
      {"odd block count ignores the last", "Q1\n\nA1\n\nQ2", {{"Q1", "A1"}}},
      {"one-character question drops its pair without shifting",
       "好\n\nA\n\nQ2\n\nA2",
       {{"Q2", "A2"}}},
      {"three blank lines are one separator", "Q1\n\n\n\nA1", {{"Q1", "A1"}}},
      {"lines of spaces and U+3000 separate", "Q1\n  \n\xE3\x80\x80\n\tA1  ", {{"Q1", "A1"}}},
      {"CR LF loads like LF", "Q1\r\n\r\nline1\r\nline2\r\n", {{"Q1", "line1\nline2"}}},
      {"lone CR line ends", "Q1\r\rline1\rline2", {{"Q1", "line1\nline2"}}},
      {"mixed line ends", "Q1\r\n\nA1\n\r\nQ2\r\r\nA2", {{"Q1", "A1"}, {"Q2", "A2"}}},
      {"no blank line makes one block, pairing shifts",
       "Q1\nA1\n\nQ2\n\nA2\n\nQ3",
       {{"Q1\nA1", "Q2"}, {"A2", "Q3"}}},
      {"byte-order mark stays in the first question",
       "\xEF\xBB\xBFHello\n\nWorld",
       {{"\xEF\xBB\xBFHello", "World"}}},
      {"whole content stripped, NBSP included", "\xC2\xA0\n\n Q1 \n\n A1 \n\n\n", {{"Q1", "A1"}}},
      {"U+2028 is whitespace but not a line break", "Q1\n\xE2\x80\xA8\nA1", {{"Q1", "A1"}}},
      {"U+2028 alone does not separate",
       "Q1\xE2\x80\xA8\xE2\x80\xA8"
       "A1\n\nx",
       {{"Q1\xE2\x80\xA8\xE2\x80\xA8"
         "A1",
         "x"}}},
      {"blank line of U+0085 between breaks", "Q1\n\xC2\x85\nA1", {{"Q1", "A1"}}},
      {"only whitespace", " \n\n\xE3\x80\x80 ", {}},
      {"empty file", "", {}},
      {"two-character question kept", "你好\n\n您好", {{"你好", "您好"}}},
      {"one emoji question dropped", "\xF0\x9F\x98\x80\n\nA\n\nQ\n\nB", {}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    dir.write("k.txt", c.content);
    KnowledgeBase kb = read_responses_from_folder(dir.path());
    EXPECT_EQ(pairs_of(kb), c.pairs) << c.name;
  }
}

TEST(Loader, QuestionMarkKeysAndInsertionOrder) {
  TempFolder dir;
  dir.write("k.txt",
            "你好吗？\n\n很好\n\nhello?\n\nhi\n\n你好？？\n\n好的\n\n"
            "x ?\n\nspace\n\n你好吗\n\n不错\n\n好？\n\n单字\n\nApple\n\n苹果");
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  EXPECT_THAT(keys_of(kb), ElementsAre("你好吗？", "你好吗", "hello?", "hello", "你好？？",
                                       "你好？", "x ?", "x ", "好？", "好", "Apple"));
  EXPECT_THAT(answers_for(kb, "你好吗"), ElementsAre("很好", "不错"));
  EXPECT_THAT(answers_for(kb, "你好吗？"), ElementsAre("很好"));
  EXPECT_THAT(answers_for(kb, "好"), ElementsAre("单字"));
  EXPECT_THAT(answers_for(kb, "x "), ElementsAre("space"));
  EXPECT_THAT(answers_for(kb, "x"), IsEmpty());
  // "hello?" is not letters-only, so only "Apple" enters the word indices.
  EXPECT_EQ(kb.english_index.size(), 1u);
  EXPECT_THAT(strings(kb.english_index.find("apple")->to_vector()), ElementsAre("苹果"));
  EXPECT_FALSE(kb.english_index.find("Apple"));
  EXPECT_THAT(strings(kb.reverse_index.find("苹果")->to_vector()), ElementsAre("Apple"));
  ASSERT_EQ(kb.answers_list.size(), 1u);
  EXPECT_EQ(kb.answers_list[0], "苹果");
  EXPECT_EQ(kb.qa_pairs.size(), 7u);
}

TEST(Loader, WordIndicesKeepDuplicatesAndOrder) {
  TempFolder dir;
  dir.write("a.txt",
            "Apple\n\n苹果\n\napple\n\n苹果\n\nAPPLE\n\n苹果公司\n\napple pie\n\n苹果派\n\n"
            "Apple\n\n苹果\n\nPear\n\n梨");
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  EXPECT_THAT(strings(kb.english_index.find("apple")->to_vector()),
              ElementsAre("苹果", "苹果", "苹果公司", "苹果"));
  EXPECT_THAT(strings(kb.reverse_index.find("苹果")->to_vector()),
              ElementsAre("Apple", "apple", "Apple"));
  EXPECT_THAT(answers_for(kb, "Apple"), ElementsAre("苹果", "苹果"));
  EXPECT_FALSE(kb.english_index.find("apple pie"));
  ASSERT_EQ(kb.answers_list.size(), 3u);
  EXPECT_EQ(kb.answers_list[0], "苹果");
  EXPECT_EQ(kb.answers_list[1], "苹果公司");
  EXPECT_EQ(kb.answers_list[2], "梨");
  EXPECT_EQ(kb.responses.size(), 5u);  // Apple, apple, APPLE, apple pie, Pear
}

TEST(Loader, WalkOrderFilesThenSubfoldersAndSkips) {
  TempFolder dir;
  dir.write("sub/deeper/d.txt", "问题D\n\n答D");
  dir.write("sub/c.TXT", "问题C\n\n答C");
  dir.write("a.txt", "问题A\n\n答A");
  dir.write("notes.md", "问题M\n\n答M");
  dir.write("b.Txt", "问题A\n\n答B");
  dir.write("bad.txt", "问题X\n\n\xC0\xAF");
  dir.write("truncated.txt", "问题Y\n\n\xE4\xBD");
  dir.write("surrogate.txt", "问题Z\n\n\xED\xA0\x80");
  std::filesystem::create_directory(dir.path() / "folder.txt");
  dir.write("folder.txt/e.txt", "问题E\n\n答E");
#ifndef _WIN32
  // A FIFO named like a knowledge file must be skipped, not block the load.
  ASSERT_EQ(mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
  // A link to a folder is neither walked nor read; a link to a file is read.
  std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "linked.txt");
  std::filesystem::create_symlink(dir.path() / "sub" / "c.TXT", dir.path() / "link-to-c.txt");
#else
  // Windows has no FIFOs, and links need a privilege; the same pair read
  // through a copy instead of the link.
  dir.write("link-to-c.txt", "问题C\n\n答C");
#endif

  KnowledgeBase kb = read_responses_from_folder(dir.path());
  std::vector<std::string> questions;
  for (const auto& [q, a] : pairs_of(kb)) questions.push_back(q + "/" + a);
  // Files of a folder come before its subfolders; listing order inside a
  // folder is the file system's, so compare as sets there.
  ASSERT_EQ(questions.size(), 6u);
  std::vector<std::string> top(questions.begin(), questions.begin() + 3);
  std::sort(top.begin(), top.end());
  EXPECT_THAT(top, ElementsAre("问题A/答A", "问题A/答B", "问题C/答C"));
  std::vector<std::string> below(questions.begin() + 3, questions.end());
  std::sort(below.begin(), below.end());
  EXPECT_THAT(below, ElementsAre("问题C/答C", "问题D/答D", "问题E/答E"));
  // The same question in two files keeps both answers in reading order.
  EXPECT_EQ(answers_for(kb, "问题A").size(), 2u);
}

TEST(Loader, SubfolderWalkedWholeBeforeTheNext) {
  TempFolder dir;
  dir.write("s1/x.txt", "一一\n\n1");
  dir.write("s1/deep/y.txt", "二二\n\n2");
  dir.write("s2/z.txt", "三三\n\n3");
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  ASSERT_EQ(kb.qa_pairs.size(), 3u);
  // Whatever order s1 and s2 are listed in, s1/deep follows s1/x directly.
  std::vector<std::string> order;
  for (const auto& [q, a] : pairs_of(kb)) order.push_back(a);
  auto pos = [&](const std::string& a) {
    return std::find(order.begin(), order.end(), a) - order.begin();
  };
  EXPECT_EQ(pos("2"), pos("1") + 1);
}

TEST(Loader, MissingOrNonDirectoryPathGivesEmptyKnowledge) {
  TempFolder dir;
  auto file = dir.write("plain.txt", "问题\n\n答案");
  for (const auto& path : {dir.path() / "absent", file}) {
    KnowledgeBase kb = read_responses_from_folder(path);
    EXPECT_EQ(kb.qa_pairs.size(), 0u);
    EXPECT_EQ(kb.responses.size(), 0u);
    EXPECT_EQ(kb.questions_list.size(), 0u);
    EXPECT_FALSE(kb.responses.find("问题"));
  }
}

TEST(Loader, InvalidFileIsUndoneWholeEvenAfterManyPairs) {
  TempFolder dir;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "问题" + std::to_string(i) + "？\n\n答案\n\n";
  dir.write("big.txt", big + "坏\xFF");
  dir.write("sub/good.txt", "好问题\n\n好答案");
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  EXPECT_EQ(pairs_of(kb), (Pairs{{"好问题", "好答案"}}));
  EXPECT_THAT(keys_of(kb), ElementsAre("好问题"));
}

TEST(Loader, LargeFileCutIntoPiecesGivesTheSameBlocks) {
  // More than one read piece, with CR LF ends and a multi-line answer.
  TempFolder dir;
  std::string text;
  const int n = 700000;  // about 36 MB: more than one read piece
  for (int i = 0; i < n; ++i)
    text += "问题" + std::to_string(i) + "？\r\n \r\n第一行\r\n第二行" + std::to_string(i) +
            "\r\n\r\n\r\n";
  dir.write("k.txt", text);
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  ASSERT_EQ(kb.qa_pairs.size(), size_t(n));
  for (int i : {0, 1, n / 2, n - 1}) {
    EXPECT_EQ(kb.qa_pairs[i].question, "问题" + std::to_string(i) + "？");
    EXPECT_EQ(kb.qa_pairs[i].answer, "第一行\n第二行" + std::to_string(i));
  }
  EXPECT_EQ(kb.questions_list.size(), size_t(2 * n));
  EXPECT_THAT(answers_for(kb, "问题123"), ElementsAre("第一行\n第二行123"));
}

TEST(Loader, CrFoundLateInALargeFileReloadsItWhole) {
  // The CR only shows up after the first pieces were handed over: the file
  // is undone and read again with its line ends turned into LF.
  TempFolder dir;
  std::string text;
  const int n = 200000;  // about 6 MB of LF text first
  for (int i = 0; i < n; ++i)
    text += "问题" + std::to_string(i) + "\n\n答案" + std::to_string(i) + "\n\n";
  dir.write("k.txt", text + "尾问\r\n\r\n尾答\r第二行");
  dir.write("sub/l.txt", "后问\n\n后答");  // read after k.txt
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  ASSERT_EQ(kb.qa_pairs.size(), size_t(n + 2));
  for (int i : {0, n / 2, n - 1}) {
    EXPECT_EQ(kb.qa_pairs[i].question, "问题" + std::to_string(i));
    EXPECT_EQ(kb.qa_pairs[i].answer, "答案" + std::to_string(i));
  }
  EXPECT_EQ(kb.qa_pairs[n].answer, "尾答\n第二行");
  EXPECT_EQ(kb.qa_pairs[n + 1].question, "后问");
  EXPECT_EQ(kb.questions_list.size(), size_t(n + 2));
}

TEST(Loader, KeepsTextsOfEveryLengthAroundTheStoredWidths) {
  // Question lengths are stored in one byte and answer lengths in two, with
  // longer ones kept aside: texts on both sides of each edge, in one file.
  std::string content;
  Pairs want;
  for (size_t q : {2, 254, 255, 256, 1000})
    for (size_t a : {1, 65534, 65535, 65536}) {
      std::string question = std::to_string(q) + "_" + std::to_string(a) + "_";
      question += std::string(q - std::min(q, question.size()), 'q');
      std::string answer(a, 'a');
      content += question + "\n\n" + answer + "\n\n";
      want.emplace_back(question, answer);
    }
  TempFolder dir;
  dir.write("k.txt", content);
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  ASSERT_EQ(pairs_of(kb), want);
  for (const auto& [question, answer] : want)
    EXPECT_EQ(answers_for(kb, question), std::vector<std::string>{answer}) << question.size();
}

// The key table leaves out the full texts of questions ending in a question
// mark; a lookup of such a text goes through the text without its mark.
// Each case orders the questions that share those texts differently.
TEST(Loader, QuestionsEndingInAMarkAreFoundThroughTheirShorterKey) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::pair<std::string, std::vector<std::string>>> lookups;
  };
  const Case cases[] = {
      {"the marked question first, then one marked twice",
       "你好？\n\nA0\n\n你好？？\n\nA1",
       {{"你好？", {"A0", "A1"}}, {"你好？？", {"A1"}}, {"你好", {"A0"}}}},
      {"the twice-marked one first: its shortened key holds the text",
       "你好？？\n\nA0\n\n你好？\n\nA1",
       {{"你好？", {"A0", "A1"}}, {"你好？？", {"A0"}}, {"你好", {"A1"}}}},
      {"the bare question first, then both marks and a repeat",
       "ab\n\nA0\n\nab?\n\nA1\n\nab？\n\nA2\n\nab?\n\nA3",
       {{"ab", {"A0", "A1", "A2", "A3"}}, {"ab?", {"A1", "A3"}}, {"ab？", {"A2"}}, {"ab??", {}}}},
      {"a mark alone before the end",
       "?？\n\nA0\n\n??\n\nA1",
       {{"?？", {"A0"}}, {"??", {"A1"}}, {"?", {"A0", "A1"}}, {"？", {}}}},
      {"many marks: found back up through texts that are all left out",
       "ab" + std::string(40, '?') + "\n\nA0\n\nab?\n\nA1",
       {{"ab" + std::string(40, '?'), {"A0"}},
        {"ab" + std::string(39, '?'), {"A0"}},
        {"ab??", {}},
        {"ab?", {"A1"}},
        {"ab", {"A1"}},
        {std::string(1 << 20, '?'), {}}}},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    dir.write("k.txt", c.content);
    KnowledgeBase kb = read_responses_from_folder(dir.path());
    for (const auto& [key, answers] : c.lookups)
      EXPECT_EQ(answers_for(kb, key), answers) << c.name << ": " << key;
  }
}

TEST(Loader, KeysWhoseHashesCollideStayApart) {
  // These two share the partition and the slot bits of their hashes, so the
  // key table must tell them apart by their texts.
  const uint64_t a = hash_text("Q903498"), b = hash_text("Q1914181");
  ASSERT_EQ(KeyTable::partition_of(a), KeyTable::partition_of(b));
  ASSERT_EQ(KeyTable::slot_bits(a), KeyTable::slot_bits(b));
  TempFolder dir;
  dir.write("k.txt", "Q903498\n\nA1\n\nQ1914181\n\nA2\n\nQ903498\n\nA3\n\nQ1914181?\n\nA4");
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  EXPECT_THAT(answers_for(kb, "Q903498"), ElementsAre("A1", "A3"));
  EXPECT_THAT(answers_for(kb, "Q1914181"), ElementsAre("A2", "A4"));
  EXPECT_THAT(keys_of(kb), ElementsAre("Q903498", "Q1914181", "Q1914181?"));
}

#ifndef _WIN32
// The mappings this process holds: the lines of /proc/self/maps.
long mapping_count() {
  std::ifstream maps("/proc/self/maps");
  long lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

TEST(Loader, SmallFilesAddOnlyAFewMappings) {
  // A process may hold only so many mappings (vm.max_map_count, 65,530 by
  // default), so small files must not take one each: they are read into
  // places of the region that join into one. Counted while the knowledge
  // base still holds them.
  TempFolder dir;
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    std::string text = "问";
    text.append(n).append("\n\n答").append(n);
    dir.write(std::filesystem::path(std::to_string(i / 100)) / (n + ".txt"), text);
  }
  const long before = mapping_count();
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  const long added = mapping_count() - before;
  ASSERT_EQ(kb.qa_pairs.size(), size_t(kFiles));
  EXPECT_THAT(answers_for(kb, "问1999"), ElementsAre("答1999"));
  // One a file would be 2,000. The loading threads and the allocator add a
  // few of their own: 9 in Release, up to 60 under AddressSanitizer, whose
  // allocator maps memory in more pieces.
  EXPECT_LE(added, kFiles / 20) << "mappings added by loading " << kFiles << " small files";
}
#endif

}  // namespace
}  // namespace tovix
