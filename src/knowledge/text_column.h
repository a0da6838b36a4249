// TextColumn: a list of texts stored back to back in one ByteStore, each
// followed by the 0xFF terminator, addressed by index.
//
// Offsets take 4 bytes per text: a 32-bit offset relative to a 64-bit base
// kept once per 65,536 texts (16 million texts cost 64 MB, not 128 MB). The
// length of text i is where text i + 1 begins, less the terminator.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/mapped_array.h"
#include "knowledge/byte_store.h"

namespace tovix {

class TextColumn {
 public:
  size_t size() const { return relative_.size(); }
  bool empty() const { return relative_.empty(); }

  std::string_view operator[](size_t i) const {
    uint64_t begin = offset(i);
    uint64_t end = i + 1 < size() ? offset(i + 1) : store_.size();
    return {store_.data() + begin, static_cast<size_t>(end - begin - 1)};
  }
  uint64_t offset(size_t i) const { return bases_[i >> kShift] + relative_[i]; }

  // Appends `text`, turning CR LF and lone CR into LF.
  void append_normalising_line_ends(std::string_view text);

  // Makes room for `bytes` bytes of text without moving the store again.
  void reserve_bytes(uint64_t bytes) { store_.reserve(bytes); }

  // All texts with their terminators, in order.
  const ByteStore& bytes() const { return store_; }
  // The index of the text covering byte `offset` of bytes().
  size_t index_at(uint64_t offset) const;

 private:
  static constexpr int kShift = 16;
  void record(uint64_t at);

  ByteStore store_;
  MappedArray<uint32_t> relative_;
  std::vector<uint64_t> bases_;
};

}  // namespace tovix
