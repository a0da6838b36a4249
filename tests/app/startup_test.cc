// Program start: where the knowledge folder is looked for, the window on an
// engine without knowledge, and leaving the loop when the window closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/main_gui.h"
#include "app/resource_path.h"
#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "app/window_paths.h"
#include "engine/simple_chat_bot.h"
#include "support/temp_folder.h"
#include "window_fixture.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;

// The whole test program runs in the C locale, whose character set is ASCII,
// so that the check below shows Tcl was switched to utf-8 by the program and
// not by the environment. Set before main, hence before Tcl starts. (Windows
// has its code page from the system instead; under Wine in the C.UTF-8
// locale it is 1252.)
const bool kCLocale = [] {
#ifndef _WIN32
  setenv("LC_ALL", "C", 1);
  setenv("LANG", "C", 1);
#endif
  return true;
}();

TEST(TclLibrary, SystemEncodingIsUtf8WhateverTheLocale) {
  ASSERT_TRUE(kCLocale);
  init_tcl_library(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  EXPECT_EQ(eval_texts(interp, {"encoding", "system"}), "utf-8");
  Tcl_DeleteInterp(interp);
}

// Runs the test body inside a fresh, empty working directory.
class InEmptyDirectory {
 public:
  InEmptyDirectory() : previous_(fs::current_path()) { fs::current_path(directory_.path()); }
  ~InEmptyDirectory() { fs::current_path(previous_); }
  const fs::path& path() const { return directory_.path(); }

 private:
  fs::path previous_;
  tovix::testing::TempFolder directory_;
};

TEST(ResourcePath, JoinsTheWorkingDirectoryNotTheExecutables) {
  InEmptyDirectory cwd;
  const fs::path found = resource_path(u8"知识库");
  EXPECT_TRUE(found.is_absolute());
  EXPECT_EQ(found, fs::current_path() / u8"知识库");
  EXPECT_EQ(fs::canonical(found.parent_path()), fs::canonical(cwd.path()));
  EXPECT_EQ(resource_path("a/b.txt"), fs::current_path() / "a" / "b.txt");
}

class StartTest : public WindowTest {};

TEST_F(StartTest, WorkingDirectoryWithoutKnowledgeFolderGivesAnEmptyEngineAndAWorkingWindow) {
  InEmptyDirectory cwd;
  const fs::path knowledge_base_path = resource_path(u8"知识库");
  ASSERT_FALSE(fs::exists(knowledge_base_path));
  const SimpleChatBot chatbot(knowledge_base_path);
  open_window([&chatbot](const std::string& query) { return chatbot.respond_to(query); });
  set_input("你好");
  tcl(std::string(kSendButton) + " invoke");
  const std::string expected = "You: 你好\n\nBot: 对不起，我不明白你的问题。\n\n";
  ASSERT_TRUE(wait_for_transcript_end("\nBot: 对不起，我不明白你的问题。\n\n")) << transcript();
  EXPECT_EQ(transcript(), expected);
}

// The run command starts in examples/: the bundled folder loads and answers a
// multi-segment question through the window, one entry per segment.
TEST_F(StartTest, BundledExampleFolderAnswersThroughTheWindow) {
  const fs::path previous = fs::current_path();
  fs::current_path(fs::path(TOVIX_SOURCE_DIR) / "examples");
  const SimpleChatBot chatbot(resource_path(u8"知识库"));
  fs::current_path(previous);
  open_window([&chatbot](const std::string& query) { return chatbot.respond_to(query); });
  set_input("你叫什么名字？apple？苹果");
  tcl(std::string(kSendButton) + " invoke");
  const std::string expected =
      "You: 你叫什么名字？apple？苹果\n\nBot: 我叫 Tovix。\n\nBot: 苹果\n\nBot: Apple\n\n";
  ASSERT_TRUE(wait_for_transcript_end("Bot: Apple\n\n")) << transcript();
  EXPECT_EQ(transcript(), expected);
}

// Closing the window ends the process at once with status 0, even while a
// worker is still answering (here: one that never finishes).
TEST(MainGuiDeathTest, ClosingTheWindowExitsWhileAWorkerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        main_gui(
            [](const std::string&) -> std::vector<std::string> {
              std::fputs("worker started\n", stderr);
              std::fflush(stderr);
              for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            },
            [](Tcl_Interp* interp) {
              eval_texts(interp, {"set", kInputVar, "一个很慢的问题"});
              eval_texts(interp, {kSendButton, "invoke"});
              eval_texts(interp, {"after", "300", "destroy ."});
            });
      },
      ::testing::ExitedWithCode(0), "worker started");
}

}  // namespace
}  // namespace tovix
