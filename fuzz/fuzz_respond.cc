// The whole reply cascade on any query: SimpleChatBot::respond_to over the
// bundled example knowledge folder (examples/知识库), one bot per process.
// The query is prepared as the tools prepare a typed line (ill-formed UTF-8
// repaired, stripped). There must be one reply per segment, each valid
// UTF-8 and not empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/segments.h"
#include "engine/simple_chat_bot.h"
#include "fuzz/fuzz_support.h"
#include "text/utf8.h"
#include "text/whitespace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  static const SimpleChatBot bot(std::filesystem::path(TOVIX_SOURCE_DIR) / "examples" / "知识库");
  static const bool loaded = !bot.qa_pairs.empty();
  FUZZ_CHECK(loaded, "the example knowledge folder gave no pairs");

  const std::string line = repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view query = strip(line);
  const std::vector<std::string> replies = bot.respond_to(query);
  const size_t segments = split_segments(query).size();
  FUZZ_CHECK(replies.size() == segments, fuzz::show(query) + " has " + std::to_string(segments) +
                                             " segments but " + std::to_string(replies.size()) +
                                             " replies");
  for (const std::string& reply : replies) {
    FUZZ_CHECK(!reply.empty(), "an empty reply to " + fuzz::show(query));
    FUZZ_CHECK(is_valid_utf8(reply),
               "reply " + fuzz::show(reply) + " to " + fuzz::show(query) + " is not UTF-8");
  }
  return 0;
}
