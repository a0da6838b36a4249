// A package's knowledge kept between runs: a whole copy loads what the
// folder loads; a copy that is cut short or changed is never used and is
// written again; a run that stops, or a damaged package, leaves nothing; and
// leftovers of killed runs and other packages' copies go.
#include "app/package/kept_knowledge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "package/pack_folder.h"
#include "platform/console_program.h"
#include "platform/process.h"
#include "support/knowledge_snapshot.h"
#include "support/temp_folder.h"

namespace tovix::package {
namespace {

namespace fs = std::filesystem;
using testing::pack_folder;
using testing::TempFolder;

class KeptKnowledgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(platform::running_program(), dir_.path() / "program");
    // Two frames, so that a file is written a frame at a time.
    std::string large;
    for (uint64_t i = 0; large.size() < kFrameBytes + 999; ++i)
      large += "问题" + std::to_string(i * 7919) + "？\n\n答案" + std::to_string(i) + "\n\n";
    const std::map<std::string, std::string> files = {
        {"知识库/大.txt", large},
        {"知识库/crlf.txt", "早上好\r\n\r\n早\r\n\r\n"},
        {"知识库/坏.txt", std::string("问\xFF题\n\n答\n\n")},
        {"知识库/空.txt", ""},
        {"知识库/下/更深.txt", "一个问题\n\n一个答案\n\n"},
    };
    for (const auto& [name, bytes] : files) dir_.write(platform::path_from_utf8(name), bytes);
    package_ = PackageFile::open(pack_folder(dir_, folder()));
    ASSERT_TRUE(package_);
  }
  fs::path folder() const { return dir_.path() / platform::path_from_utf8("知识库"); }
  fs::path root() const { return cache_.path() / "tovix"; }
  // The names in the cache's folder.
  std::vector<std::string> cached_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Checks that `kept` lists a whole copy holding the folder's bytes.
  void expect_whole_copy(const KeptKnowledge& kept) const {
    const std::optional<std::vector<fs::path>> files = kept.files();
    ASSERT_TRUE(files);
    const std::vector<fs::path> original = list_knowledge_files(folder());
    ASSERT_EQ(files->size(), original.size());
    for (size_t i = 0; i < original.size(); ++i)
      EXPECT_EQ(testing::read_file((*files)[i]), testing::read_file(original[i])) << original[i];
  }

  TempFolder dir_, cache_;
  std::unique_ptr<PackageFile> package_;
  std::atomic<bool> go_on_{false};
};

TEST_F(KeptKnowledgeTest, WholeCopyLoadsWhatTheFolderLoads) {
  KeptKnowledge kept(*package_, cache_.path());
  EXPECT_FALSE(kept.files());
  ASSERT_TRUE(kept.keep(go_on_));
  expect_whole_copy(kept);
  EXPECT_EQ(cached_names(), std::vector<std::string>{kept.folder().filename().string()});
  // Another run of the same package finds it.
  const KeptKnowledge later(*package_, cache_.path());
  const std::optional<std::vector<fs::path>> files = later.files();
  ASSERT_TRUE(files);
  testing::Snapshot a = testing::snapshot(KnowledgeBase(*files));
  testing::Snapshot b = testing::snapshot(KnowledgeBase(folder()));
  a.addresses.clear();
  b.addresses.clear();
  EXPECT_GT(a.qa_pairs.size(), 1000u);
  EXPECT_TRUE(a == b);
}

TEST_F(KeptKnowledgeTest, CopyCutShortOrChangedIsNotUsedAndIsWrittenAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& copy)> harm;
  };
  const std::vector<Case> cases = {
      {"a file grown",
       [](const fs::path& copy) {
         std::ofstream(copy / platform::path_from_utf8("大.txt"), std::ios::binary | std::ios::app)
             << "x";
       }},
      {"a file rewritten at another time",
       [](const fs::path& copy) {
         const fs::path f = copy / platform::path_from_utf8("下/更深.txt");
         fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
       }},
      {"a file gone",
       [](const fs::path& copy) { fs::remove(copy / platform::path_from_utf8("空.txt")); }},
      {"the list cut short",
       [](const fs::path& copy) {
         std::ofstream(copy / ".kept", std::ios::binary | std::ios::trunc)
             << "tovix kept knowledge 1\n";
       }},
      {"no list", [](const fs::path& copy) { fs::remove(copy / ".kept"); }},
  };
  for (const Case& c : cases) {
    KeptKnowledge kept(*package_, cache_.path());
    ASSERT_TRUE(kept.keep(go_on_)) << c.what;
    c.harm(kept.folder());
    EXPECT_FALSE(kept.files()) << c.what;
    ASSERT_TRUE(kept.keep(go_on_)) << c.what;
    expect_whole_copy(kept);
    EXPECT_EQ(cached_names().size(), 1u) << c.what;
  }
}

TEST_F(KeptKnowledgeTest, StoppedRunOrDamagedPackageLeavesNothing) {
  const std::atomic<bool> stop{true};
  KeptKnowledge stopped(*package_, cache_.path());
  EXPECT_FALSE(stopped.keep(stop));
  EXPECT_EQ(cached_names(), std::vector<std::string>{});

  // A byte changed in the second frame of the large file.
  const fs::path path = dir_.path() / "package";
  std::string bytes = testing::read_file(path);
  for (const Entry& e : package_->entries())
    if (e.path == "大.txt") {
      ASSERT_EQ(e.frames.size(), 2u);
      bytes[package_->trailer().payload_offset + e.frames[1].offset + 100] ^= 0x10;
    }
  package_.reset();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const std::unique_ptr<PackageFile> damaged = PackageFile::open(path);
  KeptKnowledge kept(*damaged, cache_.path());
  EXPECT_FALSE(kept.keep(go_on_));
  EXPECT_FALSE(kept.files());
  EXPECT_EQ(cached_names(), std::vector<std::string>{});
}

TEST_F(KeptKnowledgeTest, KilledRunsLeftoversAndOtherPackagesCopiesGo) {
  fs::create_directories(root() / "knowledge-0123456789abcdef000000001000");
  std::ofstream(root() / "knowledge-0123456789abcdef000000001000" / "a.txt") << "问\n\n答\n\n";
  fs::create_directories(root() / ".writing-old" / "sub");
  // The MinGW library cannot set a folder's time (Windows opens folders
  // only with backup semantics): there the old leftover is not made.
  std::error_code cannot_age;
  fs::last_write_time(root() / ".writing-old",
                      fs::file_time_type::clock::now() - std::chrono::hours(1), cannot_age);
  if (cannot_age) fs::remove_all(root() / ".writing-old");
  fs::create_directories(root() / ".writing-young");  // another run writing now
  std::ofstream(root() / "notes.txt") << "not ours to remove";
  KeptKnowledge kept(*package_, cache_.path());
  ASSERT_TRUE(kept.keep(go_on_));
  EXPECT_EQ(cached_names(), (std::vector<std::string>{
                                ".writing-young", kept.folder().filename().string(), "notes.txt"}));
}

}  // namespace
}  // namespace tovix::package
