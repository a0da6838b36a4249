// Program entry: find the knowledge folder (unpacking the package first when
// the program is one), load it into the one engine, then run the chat window
// until the user closes it.
#include <string>
#include <system_error>
#include <vector>

#include "app/main_gui.h"
#include "app/probe.h"
#include "app/resource_path.h"
#include "app/running_package.h"
#include "app/startup_error.h"
#include "app/tk_interp.h"
#include "engine/simple_chat_bot.h"

int main(int /*argc*/, char** argv) {
  // First, while the process has one thread: a package forks the watcher
  // that removes its directory.
  std::filesystem::path knowledge_base_path;
  try {
    knowledge_base_path = tovix::resource_path("知识库");
  } catch (const tovix::package::PackageError& e) {
    tovix::init_tcl_library(argv[0]);
    tovix::exit_with_startup_error("Tovix 无法启动：程序文件不完整或已损坏，请重新下载。",
                                   e.what());
  } catch (const std::exception& e) {
    tovix::init_tcl_library(argv[0]);
    tovix::exit_with_startup_error("Tovix 无法启动：无法解开程序文件（临时目录或内存不足？）。",
                                   e.what());
  }
  tovix::init_tcl_library(argv[0]);
  // Lives until the process ends: main_gui leaves with _exit.
  const tovix::SimpleChatBot chatbot(knowledge_base_path);
  if (tovix::package::UnpackedPackage* package = tovix::package_with_libraries())
    package->knowledge_loaded();
  tovix::main_gui([&chatbot](const std::string& query) { return chatbot.respond_to(query); },
                  tovix::probe_from_environment());
}
