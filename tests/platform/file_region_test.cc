// A placed file's bytes, once readied, stay as they were whatever happens to
// the file afterwards, on every system; a file the region cannot keep is not
// placed.
#include "platform/file_region.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A file large enough to be placed, whose bytes differ from place to place.
std::string placed_text() {
  std::string text;
  for (int i = 0; text.size() < platform::FileRegion::kPlaceFilesFrom + 12345; ++i)
    text += "问题" + std::to_string(i) + "\n\n答案" + std::to_string(i) + "\n\n";
  return text;
}

struct Edit {
  const char* name;
  // Changes the file at `path`; `spare` is a free path beside it.
  std::function<void(const fs::path& path, const fs::path& spare)> edit;
};

// In the EditGuard suite, which ThreadSanitizer leaves out: the keeper
// thread maps a copy with the same bytes over a place being read, which it
// takes for a racing write.
TEST(EditGuard, PlacedBytesStayAsReadiedWhateverHappensToTheFile) {
  const Edit edits[] = {
      {"written in place",
       [](const fs::path& path, const fs::path&) {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(1000);
         file << "改写了";
       }},
      {"cut short", [](const fs::path& path, const fs::path&) { fs::resize_file(path, 1000); }},
      {"rewritten",
       [](const fs::path& path, const fs::path&) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "新的";
       }},
      {"removed", [](const fs::path& path, const fs::path&) { fs::remove(path); }},
      {"replaced by another file",
       [](const fs::path& path, const fs::path& spare) {
         std::ofstream(spare, std::ios::binary) << "另一个";
         fs::rename(spare, path);
       }},
  };
  const std::string text = placed_text();
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    TempFolder dir;
    const fs::path path = dir.write("k.txt", text);
    platform::FileRegion region;
    region.reserve(uint64_t{64} << 20);
    // Something placed before, so that the file's place is not the first.
    const uint64_t blank = region.map_blank(100);
    std::optional<uint64_t> at;
    {
      const platform::File file = platform::File::open_for_reading(path);
      ASSERT_EQ(file.regular_file_size(), text.size());
      at = region.place_file(file, text.size());
    }  // the caller's handle is closed: the region keeps what it needs
    ASSERT_TRUE(at.has_value());
    EXPECT_GT(*at, blank);
    const size_t lost_before = region.lost_pages();
    // Work done ahead of the reader changes no byte of the place.
    for (int i = 0; i < 3 && region.populate_ahead(); ++i) {
    }
    region.populate(*at, text.size());
    e.edit(path, dir.path() / "spare");
    const std::string_view placed(region.data() + *at, text.size());
    EXPECT_TRUE(placed == text);
    EXPECT_EQ(region.lost_pages(), lost_before);
    // The rest of its last page, and the page after, read as zeros.
    const uint64_t end = *at + platform::FileRegion::span_of(text.size());
    for (uint64_t i = *at + text.size(); i < end; ++i) ASSERT_EQ(region.data()[i], 0) << i;
    region.let_go(*at);
  }
}

TEST(FileRegion, AFileBeyondTheReservationIsNotPlaced) {
  TempFolder dir;
  const std::string text = placed_text();
  const fs::path path = dir.write("k.txt", text);
  platform::FileRegion region;
  region.reserve(4096);
  const platform::File file = platform::File::open_for_reading(path);
  const uint64_t too_long = uint64_t{8} << 20;  // as if the file grew after it was listed
  EXPECT_FALSE(region.place_file(file, too_long).has_value());
  // The reservation is untouched: a file that fits is still placed.
  EXPECT_TRUE(region.place_file(file, text.size()).has_value());
}

}  // namespace
}  // namespace tovix
