// A package's knowledge, made in memory by the loader as it reads, loads
// exactly what the folder it was packed from loads; a damaged frame fails
// the load and says so.
#include "package/packed_knowledge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "knowledge/folder_walk.h"
#include "package/pack_folder.h"
#include "package/package_writer.h"
#include "package/payload_read_ahead.h"
#include "platform/console_program.h"
#include "platform/process.h"
#include "support/knowledge_snapshot.h"
#include "support/temp_folder.h"

namespace tovix::package {
namespace {

namespace fs = std::filesystem;
using testing::pack_folder;
using testing::TempFolder;

// A file of several frames, so that both loading threads make frames of it.
std::string several_frames() {
  std::string text;
  for (uint64_t i = 0; text.size() < 2 * kFrameBytes + 4321; ++i)
    text += "问题" + std::to_string(i * 7919) + "？\n\n答案" + std::to_string(i) + "\n第二行\n\n";
  return text;
}

class PackedKnowledgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This test program stands for the program the payload is appended to.
    fs::copy_file(platform::running_program(), dir_.path() / "program");
    const std::map<std::string, std::string> files = {
        {"知识库/大.txt", several_frames()},
        {"知识库/小.txt", "你好\n\n您好\n\nApple\n\n苹果\n\n"},
        {"知识库/crlf.txt", "早上好\r\n\r\n早\r\n\r\n"},
        {"知识库/坏.txt", std::string("问\xFF题\n\n答\n\n")},
        {"知识库/空.txt", ""},
        {"知识库/下/更深.txt", "一个问题\n\n一个答案\n\n单\n\n被丢下\n\n"},
    };
    for (const auto& [name, bytes] : files) dir_.write(platform::path_from_utf8(name), bytes);
  }
  fs::path folder() const { return dir_.path() / platform::path_from_utf8("知识库"); }
  TempFolder dir_;
};

// Read ahead from the disk or not, the package loads what the folder loads.
class PackedKnowledgeLoadTest : public PackedKnowledgeTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(PackedKnowledgeLoadTest, LoadsWhatTheFolderLoads) {
  const std::unique_ptr<PackageFile> package = PackageFile::open(pack_folder(dir_, folder()));
  ASSERT_TRUE(package);
  PackedKnowledge made(*package);
  if (GetParam()) made.read_ahead();
  // Only files that are valid UTF-8 without CRs skip the check.
  std::map<std::string, bool> clean;
  for (const MadeFiles::File& f : made.files()) clean[f.name] = f.clean;
  EXPECT_EQ(clean, (std::map<std::string, bool>{{"大.txt", true},
                                                {"小.txt", true},
                                                {"crlf.txt", false},
                                                {"坏.txt", false},
                                                {"空.txt", true},
                                                {"下/更深.txt", true}}));
  const KnowledgeBase from_package(made);
  const KnowledgeBase from_folder(folder());
  EXPECT_EQ(made.failure(), "");
  testing::Snapshot a = testing::snapshot(from_package), b = testing::snapshot(from_folder);
  a.addresses.clear();
  b.addresses.clear();
  EXPECT_GT(a.qa_pairs.size(), 100000u);
  EXPECT_TRUE(a == b);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, PackedKnowledgeLoadTest, ::testing::Bool());

// Reading ahead reads the knowledge's frames, and only them, to their end.
TEST_F(PackedKnowledgeTest, ReadingAheadReadsTheKnowledgeFramesOnly) {
  fs::create_directories(dir_.path() / "libraries");
  dir_.write("libraries/init.tcl", std::string(300000, 'x'));
  std::vector<SourceFile> sources = {
      {Section::kTclLibrary, "init.tcl", dir_.path() / "libraries/init.tcl"}};
  for (const fs::path& f : list_knowledge_files(folder())) {
    const std::u8string name = f.lexically_relative(folder()).generic_u8string();
    sources.push_back({Section::kKnowledge, std::string(name.begin(), name.end()), f});
  }
  write_package(dir_.path() / "program", sources, dir_.path() / "package", {1, nullptr});
  const std::unique_ptr<PackageFile> package = PackageFile::open(dir_.path() / "package");
  uint64_t knowledge = 0, first = UINT64_MAX, last = 0;
  for (const Entry& e : package->entries())
    for (const Frame& f : e.frames)
      if (e.section == Section::kKnowledge) {
        knowledge += f.stored_size;
        first = std::min(first, f.offset);
        last = std::max(last, f.offset + f.stored_size);
      }
  const uint64_t base = package->trailer().payload_offset;
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  // Packed one after another, the frames make one range.
  EXPECT_EQ(PayloadReadAhead::knowledge_ranges(*package), (Ranges{{base + first, base + last}}));
  EXPECT_EQ(last - first, knowledge);
  PayloadReadAhead ahead(*package, false);
  while (!ahead.finished()) std::this_thread::yield();
  EXPECT_EQ(ahead.bytes_read(), knowledge);
}

// A byte changed in the middle frame of the large file: the load goes on
// without it, and the failure is there to be reported.
TEST_F(PackedKnowledgeTest, DamagedFrameFailsTheLoadAndSaysSo) {
  const fs::path path = pack_folder(dir_, folder());
  std::string at;
  {
    const std::unique_ptr<PackageFile> package = PackageFile::open(path);
    for (const Entry& e : package->entries())
      if (e.path == "大.txt") {
        ASSERT_GE(e.frames.size(), 3u);
        const uint64_t offset = package->trailer().payload_offset + e.frames[1].offset + 100;
        std::string bytes = testing::read_file(path);
        bytes[offset] ^= 0x10;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      }
  }
  const std::unique_ptr<PackageFile> package = PackageFile::open(path);
  PackedKnowledge made(*package);
  const KnowledgeBase kb(made);
  EXPECT_NE(made.failure().find("大.txt"), std::string::npos) << made.failure();
}

}  // namespace
}  // namespace tovix::package
