// A package's knowledge kept between runs: a whole copy loads what the
// folder loads; a copy that is cut short or changed, even with its sizes and
// times kept, or that is not the user's own, is never used and is written
// again; a run that stops, or a damaged package, leaves nothing; leftovers
// of dead runs and other packages' copies go, live writers' stay; and no
// removal follows a link.
#include "package/kept_knowledge.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "package/pack_folder.h"
#include "platform/console_program.h"
#include "platform/live_mark.h"
#include "platform/process.h"
#include "platform/tree_removal.h"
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
      {"bytes changed, size and time kept",
       [](const fs::path& copy) {
         const fs::path f = copy / platform::path_from_utf8("大.txt");
         const fs::file_time_type time = fs::last_write_time(f);
         std::fstream file(f, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(kFrameBytes + 10));
         file.put('9');
         file.close();
         fs::last_write_time(f, time);
       }},
      {"the list cut short",
       [](const fs::path& copy) {
         std::ofstream(copy / ".kept", std::ios::binary | std::ios::trunc)
             << "tovix kept knowledge 2\n";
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

TEST_F(KeptKnowledgeTest, DeadRunsLeftoversAndOtherPackagesCopiesGo) {
  fs::create_directories(root() / "knowledge-0123456789abcdef000000001000");
  std::ofstream(root() / "knowledge-0123456789abcdef000000001000" / "a.txt") << "问\n\n答\n\n";
  fs::create_directories(root() / ".writing-old" / "sub");
  // The MinGW library cannot set a folder's time (Windows opens folders
  // only with backup semantics): there the old leftover is not made.
  std::error_code cannot_age;
  fs::last_write_time(root() / ".writing-old",
                      fs::file_time_type::clock::now() - std::chrono::hours(1), cannot_age);
  if (cannot_age) fs::remove_all(root() / ".writing-old");
  // Young, but its writer's mark is held by nobody: a run killed a moment ago.
  fs::create_directories(root() / ".writing-dead" / "sub");
  std::ofstream(root() / ".writing-dead" / ".writer") << "";
  // A writer at work, its mark held.
  fs::create_directories(root() / ".writing-live");
  std::optional<platform::LiveMark> live =
      platform::LiveMark::make(root() / ".writing-live" / ".writer");
  ASSERT_TRUE(live);
  fs::create_directories(root() / ".writing-young");  // a run making its folder now
  std::ofstream(root() / "notes.txt") << "not ours to remove";
  KeptKnowledge kept(*package_, cache_.path());
  ASSERT_TRUE(kept.keep(go_on_));
  EXPECT_EQ(cached_names(),
            (std::vector<std::string>{".writing-live", ".writing-young",
                                      kept.folder().filename().string(), "notes.txt"}));
  // Once its writer is gone, the next start removes it.
  live->release();
  KeptKnowledge(*package_, cache_.path()).remove_leftovers();
  EXPECT_EQ(cached_names(), (std::vector<std::string>{
                                ".writing-young", kept.folder().filename().string(), "notes.txt"}));
}

// Whatever the cache's folder holds as a link, to a folder or a file of
// someone's precious files, is removed as a link, and what it points to
// stays as it was.
TEST_F(KeptKnowledgeTest, RemovalsNeverFollowLinks) {
  TempFolder precious;
  const fs::path target_folder = precious.path() / "folder";
  const fs::path target_file = precious.path() / "file.txt";
  auto plant_targets = [&] {
    fs::create_directories(target_folder / "inner");
    std::ofstream(target_folder / "inner" / "a.txt") << "precious";
    std::ofstream(target_file) << "precious";
  };
  auto targets_untouched = [&] {
    return testing::read_file(target_folder / "inner" / "a.txt") == "precious" &&
           testing::read_file(target_file) == "precious";
  };
  const KeptKnowledge probe(*package_, cache_.path());
  const std::string copy = probe.folder().filename().string();
  struct Case {
    const char* what;
    std::function<void(std::error_code&)> plant;  // under root()
  };
  const std::vector<Case> cases = {
      {"the copy a link to a folder",
       [&](std::error_code& e) { fs::create_directory_symlink(target_folder, root() / copy, e); }},
      {"another package's copy a link to a folder",
       [&](std::error_code& e) {
         fs::create_directory_symlink(target_folder,
                                      root() / "knowledge-0123456789abcdef000000001000", e);
       }},
      {"another package's copy a link to a file",
       [&](std::error_code& e) {
         fs::create_symlink(target_file, root() / "knowledge-0123456789abcdef000000002000", e);
       }},
      {"a leftover a link to a folder",
       [&](std::error_code& e) {
         fs::create_directory_symlink(target_folder, root() / ".writing-gone", e);
       }},
      {"a subfolder of the copy a link to a folder",
       [&](std::error_code& e) {
         KeptKnowledge kept(*package_, cache_.path());
         if (!kept.keep(go_on_)) e = std::make_error_code(std::errc::io_error);
         const fs::path sub = kept.folder() / platform::path_from_utf8("下");
         fs::remove_all(sub);
         fs::create_directory_symlink(target_folder, sub, e);
       }},
      {"a file of the copy a link to a file",
       [&](std::error_code& e) {
         KeptKnowledge kept(*package_, cache_.path());
         if (!kept.keep(go_on_)) e = std::make_error_code(std::errc::io_error);
         const fs::path f = kept.folder() / platform::path_from_utf8("空.txt");
         fs::remove(f);
         fs::create_symlink(target_file, f, e);
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(root());
    fs::create_directories(root());
    plant_targets();
    std::error_code error;
    c.plant(error);
    if (error) {
      // Wine makes no links for a program that is not elevated.
      std::cerr << c.what << ": no link could be made here (" << error.message() << ")\n";
      continue;
    }
    KeptKnowledge kept(*package_, cache_.path());
    EXPECT_FALSE(kept.files()) << c.what;
    ASSERT_TRUE(kept.keep(go_on_)) << c.what;
    expect_whole_copy(kept);
    EXPECT_EQ(cached_names(), std::vector<std::string>{copy}) << c.what;
    EXPECT_TRUE(targets_untouched()) << c.what;
  }
}

#ifndef _WIN32
// The copy is loaded only while the file cache holds it: from a cold disk
// the package, a fraction of its size, is read sooner.
TEST_F(KeptKnowledgeTest, CopyIsLoadedOnlyWhileTheFileCacheHoldsIt) {
  KeptKnowledge kept(*package_, cache_.path());
  EXPECT_TRUE(kept.worth_keeping());
  ASSERT_TRUE(kept.keep(go_on_));
  EXPECT_TRUE(kept.cheaper_than_package());  // just written
  // The large file's pages dropped from the cache, as after a restart.
  const int fd = open((kept.folder() / platform::path_from_utf8("大.txt")).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  close(fd);
  EXPECT_FALSE(kept.cheaper_than_package());
  // Read again, it is cheaper once more.
  ASSERT_TRUE(kept.files());
  EXPECT_TRUE(kept.cheaper_than_package());
}

// A copy others could have written is never read: in a shared cache folder,
// another user's copy or folder could hold anything.
TEST_F(KeptKnowledgeTest, CopyThatIsNotTheUsersOwnIsNotUsed) {
  struct Case {
    const char* what;
    fs::path (*place)(const KeptKnowledge& kept);
    fs::perms perms;
  };
  const std::vector<Case> cases = {
      {"the cache's folder writable by others",
       [](const KeptKnowledge& k) { return k.folder().parent_path(); }, fs::perms::all},
      {"the copy writable by its group", [](const KeptKnowledge& k) { return k.folder(); },
       fs::perms::owner_all | fs::perms::group_all},
      {"a file writable by others",
       [](const KeptKnowledge& k) { return k.folder() / platform::path_from_utf8("大.txt"); },
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
      {"the list writable by others", [](const KeptKnowledge& k) { return k.folder() / ".kept"; },
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
  };
  for (const Case& c : cases) {
    KeptKnowledge kept(*package_, cache_.path());
    ASSERT_TRUE(kept.keep(go_on_)) << c.what;
    fs::permissions(c.place(kept), c.perms);
    EXPECT_FALSE(kept.files()) << c.what;
    ASSERT_TRUE(kept.keep(go_on_)) << c.what;
    expect_whole_copy(kept);
  }
  // The cache's folder of another user: neither read nor written into.
  KeptKnowledge kept(*package_, cache_.path());
  ASSERT_TRUE(kept.keep(go_on_));
  ASSERT_EQ(chown(root().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(kept.files());
  platform::remove_tree(kept.folder());
  EXPECT_FALSE(kept.keep(go_on_));
  EXPECT_EQ(cached_names(), std::vector<std::string>{});
}
#else
// Windows cannot tell what its file cache holds: no copy is worth keeping.
TEST_F(KeptKnowledgeTest, NoCopyIsWorthKeepingWhereTheFileCacheCannotBeSeen) {
  KeptKnowledge kept(*package_, cache_.path());
  EXPECT_FALSE(kept.worth_keeping());
  ASSERT_TRUE(kept.keep(go_on_));
  EXPECT_FALSE(kept.cheaper_than_package());
  kept.remove_copies();
  EXPECT_EQ(cached_names(), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace tovix::package
