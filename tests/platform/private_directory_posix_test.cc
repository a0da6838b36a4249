// The watcher of the package's private directory, which removes it after a
// run that could not (killed, crashed), follows no link planted in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "links.h"
#include "platform/private_directory.h"
#include "platform/tree_removal.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr char kRootVariable[] = "TOVIX_TEST_WATCHED_ROOT";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateDirectoryWatcherDeathTest, LeavesWhatALinkPlantedInTheLibraryPointsTo) {
  // The run is a fresh process, which runs this test again up to the
  // statement: it finds the folder made here in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder own;
  const char* given = std::getenv(kRootVariable);
  const fs::path root = given != nullptr ? fs::path(given) : own.path();
  if (given == nullptr) {
    own.write(u8"precious/库/init.tcl", "# mine");
    fs::create_directory(root / "tmp");
    setenv(kRootVariable, root.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        platform::remove_tree(own.path());  // this process's own, unused
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        // Made and left: the process ends without removing it.
        auto* dir = new platform::PrivateDirectory("tovix-test-");
        std::error_code error;
        const platform::Directory library = dir->directory().folder("tcl8.6", error);
        library.create_file("init.tcl", error);
        const fs::path base(dir->path());
        testing::make_folder_link(base / "tcl8.6" / "encoding", root / "precious");
        testing::make_file_link(base / "tcl8.6" / "tclIndex", root / "precious/库/init.tcl");
        std::_Exit(fs::exists(base / "tcl8.6" / "tclIndex") ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv(kRootVariable);
  // The watcher removes the directory once the run has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::is_empty(root / "tmp") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_EQ(read(root / "precious/库/init.tcl"), "# mine");
}

}  // namespace
}  // namespace tovix
