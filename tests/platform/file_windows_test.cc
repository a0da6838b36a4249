// Windows files as the loader opens them: other programs may still write,
// rename and delete them, and Chinese names in folders nested past MAX_PATH
// open, list and are removed, given either way Wine and Windows name them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/tree_removal.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

TEST(WindowsFile, OthersMayWriteRenameAndDeleteWhileItIsOpen) {
  TempFolder dir;
  const fs::path path = dir.write("k.txt", "问题\n\n答案\n");
  const platform::File file = platform::File::open_for_reading(path);
  ASSERT_TRUE(file.is_open());
  // An editor saving in place, then one replacing the file, then deleting it.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "an editor opening it for writing was refused";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  const fs::path moved = dir.path() / "moved.txt";
  EXPECT_TRUE(MoveFileExW(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(DeleteFileW(moved.c_str()));
}

TEST(WindowsFile, ChineseNamesPastMaxPathOpenAndList) {
  TempFolder dir;
  fs::path deep = dir.path();
  std::wstring relative;
  for (int level = 0; level < 12; ++level) {
    const std::wstring name = L"很长的文件夹名字很长的文件夹名字 " + std::to_wstring(level);
    relative += name + L"\\";
    deep /= name;
  }
  const std::wstring long_form = L"\\\\?\\" + fs::absolute(deep).wstring();
  ASSERT_TRUE(fs::create_directories(long_form));
  ASSERT_GT(deep.wstring().size(), size_t{MAX_PATH});
  { std::ofstream(fs::path(long_form) / L"知识.TXT", std::ios::binary) << "问题\n\n答案"; }
  {
    const platform::File file = platform::File::open_for_reading(deep / L"知识.TXT");
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.regular_file_size(), 14u);
  }
  std::vector<std::wstring> names;
  EXPECT_TRUE(platform::list_folder(
      deep, [&](const std::wstring& name, platform::EntryKind) { names.push_back(name); }));
  EXPECT_EQ(names, std::vector<std::wstring>{L"知识.TXT"});
  // The same folder named with forward slashes, as scripts under Wine do.
  std::wstring forward = deep.wstring();
  for (wchar_t& c : forward)
    if (c == L'\\') c = L'/';
  EXPECT_TRUE(platform::is_directory(forward));
  // Removed whole by its short name (the standard library's own walk stops
  // at MAX_PATH).
  EXPECT_TRUE(platform::remove_tree(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path()));
}

}  // namespace
}  // namespace tovix
