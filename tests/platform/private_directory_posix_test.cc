// The watcher of a package's private directory also removes the folders a
// run registered to go with it, however the run ends, and only those: a
// folder forgotten again stays, and a link inside one is removed, not
// followed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_directory.h"
#include "support/temp_folder.h"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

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
      auto* directory = new PrivateDirectory("tovix-watch-test-");
      directory->remove_at_exit(half);
      directory->remove_at_exit(kept);
      directory->forget_at_exit(kept);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(9);
      c.end();
      _exit(8);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << c.what;
    close(ready[0]);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid) << c.what;
    for (int i = 0; i < 250 && fs::exists(half); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(half)) << c.what;
    EXPECT_TRUE(fs::exists(kept / "a.txt")) << c.what;
    std::ifstream in(precious.path() / "inner" / "b.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "precious") << c.what;
  }
}

}  // namespace
}  // namespace tovix::platform
