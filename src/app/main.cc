// Program entry: find the knowledge folder, load it into the one engine, then
// run the chat window until the user closes it.
#include <string>
#include <vector>

#include "app/main_gui.h"
#include "app/resource_path.h"
#include "app/tk_interp.h"
#include "engine/simple_chat_bot.h"

int main(int /*argc*/, char** argv) {
  tovix::init_tcl_library(argv[0]);
  const std::filesystem::path knowledge_base_path = tovix::resource_path("知识库");
  // Lives until the process ends: main_gui leaves with _exit.
  const tovix::SimpleChatBot chatbot(knowledge_base_path);
  tovix::main_gui([&chatbot](const std::string& query) { return chatbot.respond_to(query); });
}
