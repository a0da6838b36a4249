// The watcher of the package's private directory, which removes it after a
// run that could not (killed, crashed), follows no link planted in it, and
// removes the folders a run registered with it, however the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "links.h"
#include "platform/private_directory.h"
#include "platform/tree_removal.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr char kRootVariable[] = "TOVIX_TEST_WATCHED_ROOT";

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
  EXPECT_EQ(testing::read_file(root / "precious/库/init.tcl"), "# mine");
}

// The watcher also removes the folders a run registered to go with it,
// however the run ends, and only those: a folder forgotten again stays, and
// a link inside one is removed, not followed.
TEST(PrivateDirectoryWatcher, RemovesRegisteredFoldersHoweverTheProgramEnds) {
  struct Case {
    const char* what;
    void (*end)();
  };
  const std::vector<Case> cases = {
      {"killed", [] { raise(SIGKILL); }},   {"terminated", [] { raise(SIGTERM); }},
      {"hung up", [] { raise(SIGHUP); }},   {"interrupted", [] { raise(SIGINT); }},
      {"exited at once", [] { _exit(3); }},
  };
  for (const Case& c : cases) {
    TempFolder dir, precious;
    const fs::path half = dir.write("half/sub/a.txt", "half made").parent_path().parent_path();
    const fs::path kept = dir.write("kept/a.txt", "whole").parent_path();
    precious.write("inner/b.txt", "precious");
    fs::create_directory_symlink(precious.path(), half / "link");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The program: its directory, a folder it fills and one it finished.
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      auto* directory = new platform::PrivateDirectory("tovix-watch-test-");
      directory->remove_at_exit(half);
      directory->remove_at_exit(kept);
      directory->forget_at_exit(kept);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) _exit(9);
      c.end();
      _exit(8);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << c.what;
    close(ready[0]);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid) << c.what;
    for (int i = 0; i < 250 && fs::exists(half); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(half)) << c.what;
    EXPECT_TRUE(fs::exists(kept / "a.txt")) << c.what;
    EXPECT_EQ(testing::read_file(precious.path() / "inner" / "b.txt"), "precious") << c.what;
  }
}

}  // namespace
}  // namespace tovix
