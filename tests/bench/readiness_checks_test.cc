// Which answers the readiness benchmark keeps as similarity-stage segments,
// and which bytes it counts as the knowledge folder's.
#include "readiness_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using tovix::bench::all_similarity;
using tovix::bench::regular_file_bytes;

TEST(ReadinessChecks, KeepsOnlyAnswersWhollyFromTheSimilarityStage) {
  const struct {
    const char* line;
    bool kept;
  } cases[] = {
      {R"({"query":"a","replies":[{"segment":"a","stage":"similarity","reply":"x","score":0.8}]})",
       true},
      {R"({"query":"a b","replies":[{"stage":"similarity"},{"stage":"similarity"}]})", true},
      // One segment answered by another stage.
      {R"({"query":"a b","replies":[{"stage":"similarity"},{"stage":"exact"}]})", false},
      {R"({"query":"a b","replies":[{"stage":"exact"},{"stage":"similarity"}]})", false},
      // "similarity" in the reply text or the query, not as the stage.
      {R"({"query":"similarity","replies":[{"stage":"fallback","reply":"\"stage\":\"similarity\""}]})",
       false},
      {R"({"query":"","replies":[]})", false},
      {R"({"query":"a","replies":[{"segment":"a"}]})", false},
      {R"({"query":"a","replies":[{"stage":["similarity"]}]})", false},
      {R"({"error":"invalid JSON string: x"})", false},
      {R"({"query":"a","replies":[{"stage":"similarity"})", false},  // cut short
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(all_similarity(c.line), c.kept) << c.line;
}

// The folder is reached through a link, as 知识库 is; links inside it, to a
// file or to a folder outside, add nothing.
TEST(ReadinessChecks, CountsRegularFilesUnderTheLinkedFolderOnly) {
  const tovix::testing::TempFolder temp;
  temp.write("folder/a.txt", "abc");
  temp.write("folder/sub/deeper/b.txt", "hello");
  temp.write("folder/empty.txt", "");
  const fs::path outside_file = temp.write("outside/big.txt", std::string(1000, 'x'));
  fs::create_symlink(outside_file, temp.path() / "folder/link-to-file.txt");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "folder/sub/link-to-dir");
  fs::create_directory_symlink(temp.path() / "folder", temp.path() / "知识库");

  EXPECT_EQ(regular_file_bytes(temp.path() / "知识库"), 8);
  EXPECT_EQ(regular_file_bytes(temp.path() / "folder"), 8);
  EXPECT_EQ(regular_file_bytes(temp.path() / "outside"), 1000);
}

}  // namespace
