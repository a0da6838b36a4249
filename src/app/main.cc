// Program entry: find the knowledge folder (unpacking the package first when
// the program is one), load it into the one engine beside the chat window,
// and run the window until the user closes it.
#include <future>
#include <memory>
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
  // The knowledge loads on a thread of its own while the window is built and
  // shown, so the window appears at once. Questions are answered on worker
  // threads, never on the interface thread: one asked before the knowledge
  // is loaded waits there for it, and the window stays responsive. The
  // engine lives until the process ends: main_gui leaves with _exit.
  const std::shared_future<std::shared_ptr<const tovix::SimpleChatBot>> chatbot =
      std::async(std::launch::async, [knowledge_base_path] {
        auto loaded = std::make_shared<const tovix::SimpleChatBot>(knowledge_base_path);
        // The package's unpacked knowledge is no longer needed once mapped.
        // Should the window close meanwhile, both this and the removal on
        // exit only delete entries of the package's directory by descriptor.
        if (tovix::package::UnpackedPackage* package = tovix::package_with_libraries())
          package->knowledge_loaded();
        return loaded;
      }).share();
  tovix::main_gui([chatbot](const std::string& query) { return chatbot.get()->respond_to(query); },
                  tovix::probe_from_environment());
}
