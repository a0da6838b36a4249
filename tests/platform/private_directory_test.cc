// The package's private directory goes without following a link planted in
// it: what the link points to stays as it was.
#include "platform/private_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "links.h"
#include "platform/tree_removal.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(PrivateDirectoryRemoval, LeavesWhatALinkPlantedInTheLibraryPointsTo) {
  TempFolder outside;
  const fs::path precious_file = outside.write(u8"precious/库/init.tcl", "# mine");
  const fs::path precious_folder = outside.path() / "precious";
  platform::PrivateDirectory dir("tovix-test-");
  const fs::path base = fs::u8path(dir.path());
  {
    std::error_code error;
    const platform::Directory library = dir.directory().folder("tcl8.6", error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(library.create_file("init.tcl", error).is_open()) << error.message();
  }
  // Planted between the unpacking and the removal.
  const fs::path folder_link = base / "tcl8.6" / "encoding";
  const fs::path file_link = base / "tcl8.6" / "tclIndex";
  ASSERT_TRUE(testing::make_folder_link(folder_link, precious_folder));
  const bool file_linked = testing::make_file_link(file_link, precious_file);

  dir.remove();
  EXPECT_EQ(testing::read_file(precious_file), "# mine");
  EXPECT_TRUE(fs::is_directory(precious_folder / u8"库"));
  EXPECT_FALSE(testing::present(base / "tcl8.6" / "init.tcl"));
  if (testing::links_removable()) {
    EXPECT_FALSE(testing::present(base));
  } else {
    // Wine: the links stay; the directory goes once they do.
    testing::remove_link(folder_link);
    if (file_linked) testing::remove_link(file_link);
    EXPECT_TRUE(platform::remove_tree(base));
  }
}

}  // namespace
}  // namespace tovix
