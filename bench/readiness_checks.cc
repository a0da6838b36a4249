// See readiness_checks.h.
#include "readiness_checks.h"

#include <nlohmann/json.hpp>

namespace tovix::bench {

bool all_similarity(const std::string& line) {
  // With exceptions turned off, malformed text parses to a discarded value, which the is_object()
  // test rejects.
  const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
  // An empty array must be refused here, since the loop below would find no mismatch and accept
  // it.
  if (!answer.is_object() || !answer.contains("replies") || !answer["replies"].is_array() ||
      answer["replies"].empty())
    return false;
  for (const nlohmann::json& reply : answer["replies"])
    if (!reply.is_object() || !reply.contains("stage") || reply["stage"] != "similarity")
      return false;
  return true;
}

double regular_file_bytes(const std::filesystem::path& folder) {
  double total = 0;
  // The iterator does not descend into linked folders by default, but is_regular_file() follows
  // links, so linked files need the is_symlink() test.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && !entry.is_symlink())
      total += static_cast<double>(entry.file_size());
  return total;
}

}  // namespace tovix::bench
