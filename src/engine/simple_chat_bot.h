// SimpleChatBot: the engine object. Holds the knowledge read from one folder
// and answers queries. Read-only after construction; respond_to may be called
// from any number of threads at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovix {

class SimpleChatBot {
 public:
  explicit SimpleChatBot(const std::filesystem::path& folder);

  // One reply per segment of `questions`, in segment order.
  std::vector<std::string> respond_to(std::string_view questions) const;
};

}  // namespace tovix
