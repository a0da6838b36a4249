// TextColumn storage and lookups (see text_column.h).
#include "knowledge/text_column.h"

#include <algorithm>
#include <stdexcept>

#include "knowledge/block_cutter.h"

namespace tovix {

void TextColumn::record(uint64_t at) {
  size_t i = relative_.size();
  if ((i >> kShift) == bases_.size()) bases_.push_back(at);
  uint64_t relative = at - bases_[i >> kShift];
  // 65,536 texts spanning more than 4 GB (averaging over 64 KB each) do not
  // fit: std::length_error, like any other lack of room.
  if (relative > UINT32_MAX) throw std::length_error("text column group over 4 GB");
  relative_.push_back(static_cast<uint32_t>(relative));
}

void TextColumn::append_normalising_line_ends(std::string_view text) {
  record(store_.size());
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) {
    store_.append(text);
  } else {
    char* out = store_.prepare(text.size() + 1);
    size_t written = copy_with_lf_line_ends(out, text);
    out[written] = kTextEnd;
    store_.commit(written + 1);
  }
}

size_t TextColumn::index_at(uint64_t at) const {
  // Find the group by its base, then the text inside the group.
  size_t group =
      static_cast<size_t>(std::upper_bound(bases_.begin(), bases_.end(), at) - bases_.begin()) - 1;
  size_t begin = group << kShift;
  size_t end = std::min(size(), begin + (size_t{1} << kShift));
  uint32_t relative = static_cast<uint32_t>(at - bases_[group]);
  const uint32_t* first = relative_.data() + begin;
  return begin +
         static_cast<size_t>(std::upper_bound(first, relative_.data() + end, relative) - first) - 1;
}

}  // namespace tovix
