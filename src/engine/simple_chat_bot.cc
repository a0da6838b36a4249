// Temporary engine: answers every segment with the plain apology until the
// knowledge loader and the cascade land.
#include "engine/simple_chat_bot.h"

namespace tovix {

SimpleChatBot::SimpleChatBot(const std::filesystem::path&) {}

std::vector<std::string> SimpleChatBot::respond_to(std::string_view questions) const {
  if (questions.empty()) return {};
  return {"对不起，我不明白你的问题。"};
}

}  // namespace tovix
