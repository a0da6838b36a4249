// A loaded knowledge base does not change, whatever is done to its files
// afterwards with the standard library's own calls (as any editor does, on
// Linux and Windows alike), and none of those edits is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "knowledge/knowledge_base.h"
#include "support/knowledge_snapshot.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// Overwrites bytes in place, the file kept otherwise.
bool overwrite(const fs::path& path, size_t at, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  file.seekp(static_cast<std::streamoff>(at));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

bool rewrite(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  return file && file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
}

struct Edit {
  const char* name;
  // Changes `path`, whose content was `text`; `spare` is a free path beside it.
  std::function<bool(const fs::path& path, const std::string& text, const fs::path& spare)> edit;
  bool removes;  // the file is gone afterwards
};

TEST(Edits, LoadedKnowledgeStaysAsLoadedAndNoEditIsRefused) {
  const Edit edits[] = {
      {"answer bytes overwritten in place",
       [](const fs::path& p, const std::string& text, const fs::path&) {
         return overwrite(p, text.find("答案5001"), "改写了的答案");
       },
       false},
      {"a question made invalid UTF-8",
       [](const fs::path& p, const std::string& text, const fs::path&) {
         return overwrite(p, text.find("问题7001"), "\xFF\xC0\x80");
       },
       false},
      {"cut short",
       [](const fs::path& p, const std::string&, const fs::path&) {
         std::error_code ec;
         fs::resize_file(p, 1000, ec);
         return !ec;
       },
       false},
      {"rewritten",
       [](const fs::path& p, const std::string&, const fs::path&) {
         return rewrite(p, "新问题\n\n新答案");
       },
       false},
      {"removed",
       [](const fs::path& p, const std::string&, const fs::path&) {
         std::error_code ec;
         return fs::remove(p, ec);
       },
       true},
      {"replaced by another file",
       [](const fs::path& p, const std::string&, const fs::path& spare) {
         std::error_code ec;
         if (!rewrite(spare, "新问题\n\n新答案")) return false;
         fs::rename(spare, p, ec);
         return !ec;
       },
       false},
  };
  // A large file (mapped, or on Windows read into place piece by piece)
  // and a small one (read), each edited.
  const std::string large = testing::knowledge_text();
  const std::string small = "问题5001\n\n答案5001：小\n\n问题7001\n\n答7001";
  for (const std::string* text : {&large, &small}) {
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(e.name) + (text == &large ? ", large file" : ", small file"));
      TempFolder dir;
      const fs::path path = dir.write("k.txt", *text);
      dir.write("sub/other.txt", "小文件\n\n小答案");
      KnowledgeBase kb = read_responses_from_folder(dir.path());
      const testing::Snapshot before = testing::snapshot(kb);
      ASSERT_EQ(before.qa_pairs.size(), text == &large ? 12001u : 3u);

      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(e.edit(path, *text, dir.path() / "spare")) << "the edit was refused";
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // An editor may wait while the file's bytes are copied, not for long.
      EXPECT_LT(seconds, 30.0);
      if (e.removes)
        EXPECT_FALSE(fs::exists(path));
      else
        EXPECT_NE(testing::read_file(path), *text) << "the edit did not happen";

      const testing::Snapshot after = testing::snapshot(kb);
      EXPECT_TRUE(after == before);
      EXPECT_TRUE(testing::all_valid_utf8(after));
    }
  }
}

}  // namespace
}  // namespace tovix
