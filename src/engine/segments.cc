// Query segmentation (see segments.h).
#include "engine/segments.h"

#include "text/whitespace.h"

namespace tovix {

// One pass over the bytes cuts at either question mark and drops pieces that strip to nothing, so
// "a? ?b" gives "a" and "b".
std::vector<std::string_view> split_segments(std::string_view query) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  auto take = [&](size_t end) {
    std::string_view piece = strip(query.substr(start, end - start));
    if (!piece.empty()) segments.push_back(piece);
  };
  for (size_t i = 0; i < query.size();) {
    if (query[i] == '?') {
      take(i);
      start = ++i;
    } else if (query.compare(i, 3, "\xEF\xBC\x9F") == 0) {
      take(i);
      start = i += 3;
    } else {
      ++i;
    }
  }
  // The text after the last mark, or a query without marks, is still pending here.
  take(query.size());
  return segments;
}

}  // namespace tovix
